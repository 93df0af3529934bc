/*
 * Answers DNS queries over UDP by turning each query packet into its own reply. slotReadyRead()
 * takes the waiting datagrams, lets readQuestion() find the name, type and end of the question,
 * records the name and sends the answer. Names are lower-cased and recorded once, so "Listed.Test"
 * and "listed.test" make one entry.
 */
#include "support/RecordingResolver.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QtEndian>

namespace {
const quint16 typeA = 1;

// The question's name as text and the offset right after its type and class, or -1.
int readQuestion(const QByteArray &packet, QString *name, quint16 *type)
{
    const int headerSize = 12;
    int at = headerSize;
    QStringList labels;
    // A name is a row of labels, each a length byte and its characters, closed by a zero: 6
    // "listed" 4 "test" 0 reads as "listed.test".
    while (at < packet.size()) {
        const int length = static_cast<quint8>(packet.at(at));
        if (length == 0)
            break;
        // A plain label has at most 63 bytes; larger values, such as compression pointers, are
        // rejected.
        if (length > 63 || at + 1 + length > packet.size())
            return -1;
        labels << QString::fromLatin1(packet.mid(at + 1, length));
        at += 1 + length;
    }
    // The five bytes are the closing zero, two for the type and two for the class.
    if (at + 5 > packet.size())
        return -1;
    *name = labels.join(QLatin1Char('.')).toLower();
    *type = qFromBigEndian<quint16>(packet.constData() + at + 1);
    return at + 5;
}
} // namespace

RecordingResolver::RecordingResolver(QObject *parent)
    : QObject(parent)
{
    socket.bind(QHostAddress(QHostAddress::LocalHost), 53);
    connect(&socket, &QUdpSocket::readyRead, this, &RecordingResolver::slotReadyRead);
}

bool RecordingResolver::isListening() const
{
    return socket.state() == QAbstractSocket::BoundState;
}

void RecordingResolver::slotReadyRead()
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram query = socket.receiveDatagram();
        const QByteArray packet = query.data();
        QString name;
        quint16 type = 0;
        const int questionEnd = readQuestion(packet, &name, &type);
        // A packet without a readable question gets no reply and is not recorded.
        if (questionEnd < 0)
            continue;
        if (!asked.contains(name))
            asked << name;
        QByteArray answer = packet.left(questionEnd);
        const bool withAddress = type == typeA;
        // Response, recursion desired and available, no error; one question, no extra records.
        const char header[] = {'\x81', '\x80', 0, 1, 0, static_cast<char>(withAddress ? 1 : 0), 0, 0, 0, 0};
        // Bytes 0 and 1 stay as they came, since the client matches the reply by that ID. The ten
        // bytes after them are the flags and the four record counts.
        answer.replace(2, 10, QByteArray(header, sizeof header));
        // Other types get a successful reply with no records, which tells the client that the name
        // has no data of that type.
        if (withAddress) {
            // Name by pointer to the question, A, IN, 60 s, 4 bytes: 127.0.0.1.
            const char record[] = {'\xc0', '\x0c', 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
            answer.append(record, sizeof record);
        }
        socket.writeDatagram(query.makeReply(answer));
    }
}
