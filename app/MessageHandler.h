#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

// Process-wide message handler: prefixes the level and hands the line to the client log.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// The level prefix of a log line ("[WARNI]: " and so on); empty for unknown types.
QString messageLevelPrefix(QtMsgType type);
