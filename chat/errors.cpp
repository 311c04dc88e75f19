#include "chat/errors.h"

QString errorDisplayText(const QString& message)
{
    // Every character outside ASCII is a double-byte character in code page 936 (or
    // becomes "?" there), and both get the full stop, so comparing the code unit is enough.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}
