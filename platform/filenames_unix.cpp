#include "platform/filenames.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <clocale>
#include <langinfo.h>
#include <locale.h>

namespace filenames {

QByteArray absolute(const QByteArray& name)
{
    // '/' and '.' are never part of a multi-byte character in the character sets a
    // locale may have, so the name's parts are found in its bytes.
    const QByteArray whole =
        name.startsWith('/') ? name : QFile::encodeName(QDir::currentPath()) + '/' + name;
    QByteArrayList parts;
    for (const QByteArray& part : whole.split('/')) {
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (!part.isEmpty() && part != ".") {
            parts << part;
        }
    }
    return '/' + parts.join('/');
}

QByteArray fromText(const QString& name)
{
    return QFile::encodeName(name);
}

QString userDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString shown(const QByteArray& name)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(name);
    if (!utf8.hasError())
        return text;
    // The locale as the environment sets it: Qt moves the process itself to a UTF-8
    // locale where the environment's is not one.
    if (const locale_t terminal = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr))) {
        const QByteArray codeset = nl_langinfo_l(CODESET, terminal);
        freelocale(terminal);
        QStringDecoder local(codeset.constData(), QStringDecoder::Flag::Stateless);
        if (local.isValid()) {
            text = local.decode(name);
            if (!local.hasError())
                return text;
        }
    }
    return QFile::decodeName(name);
}

} // namespace filenames
