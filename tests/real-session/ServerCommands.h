#pragma once

#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What the real-session tests share: programs run to their end, the KEY=value facts the
// test-server scripts print, and the X2Go server's list of sessions.

QString readFile(const QString &path);

// Runs a program to its end (at most 180 s); returns its exit code (-1 when it did not end normally).
int runProgram(const QString &program, const QStringList &arguments, QString *output = nullptr,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The KEY=value lines of a script's output.
QMap<QString, QString> facts(const QString &output);

// Every server session as the server lists it: name (1), state (4), cookie (6), user (11), ...
QList<QStringList> serverSessions();

// The state ("R", "S") of the server session called name; empty when the server has none.
QString serverSessionState(const QString &name);

// What the server holds for `user`, for a failure's message: its session and port records, its
// processes, every session agent's log and the display locks of this machine.
QString serverReport(const QString &user);
