#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

class Logger;

// Process-wide message handler: prefixes the level and hands the line to the client log.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// The writer messageHandler hands its lines to; null drops them.
void setMessageHandlerLogger(Logger *logger);

// The level prefix of a log line ("[WARNI]: " and so on); empty for unknown types.
QString messageLevelPrefix(QtMsgType type);
