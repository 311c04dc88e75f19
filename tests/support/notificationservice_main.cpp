// The recording notification service as a process of its own, for the end-to-end
// scenarios: it takes the service's name on the bus at the address given as its
// argument, prints "ready" and then every call as one line of JSON, and reads commands
// from its standard input, one a line: "click ID", "dismiss ID", "silent" (from now on
// it answers nothing).

#include "support/notificationservice.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

namespace {

void print(const QJsonObject& line)
{
    std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

QJsonObject describe(const RecordingNotificationService::NotifyCall& call)
{
    return {{"call", "Notify"},
            {"app_name", call.appName},
            {"replaces_id", qint64(call.replacesId)},
            {"app_icon", call.appIcon},
            {"summary", call.summary},
            {"body", call.body},
            {"actions", QJsonArray::fromStringList(call.actions)},
            {"hints", QJsonObject::fromVariantMap(call.hints)},
            {"expire_timeout", call.expireTimeout},
            {"id", qint64(call.id)}};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUS-ADDRESS\n", argv[0]);
        return 2;
    }
    RecordingNotificationService service(QString::fromLocal8Bit(argv[1]), QStringLiteral("recorder"));
    if (!service.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(service.error()));
        return 1;
    }
    QObject::connect(&service, &RecordingNotificationService::called, [&service](const QString& call) {
        if (call == QLatin1String("Notify"))
            print(describe(service.notifies.last()));
        else if (call.startsWith(QLatin1String("CloseNotification")))
            print({{"call", "CloseNotification"}, {"id", qint64(service.closeRequests.last())}});
        else
            print({{"call", call}});
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "click")
                service.click(words.value(1).toUInt());
            else if (words.value(0) == "dismiss")
                service.dismiss(words.value(1).toUInt());
            else if (words.value(0) == "silent")
                service.stopAnswering();
        }
    });

    print({{"call", "ready"}});
    return QCoreApplication::exec();
}
