#include "platform/userenvironment.h"

#include <QMutex>
#include <QProcess>
#include <map>
#include <optional>

namespace {

struct UsersValues
{
    QMutex mutex;
    // By name: the user's value, none where the user had not set it.
    std::map<QByteArray, std::optional<QByteArray>> values;
};

UsersValues& usersValues()
{
    static UsersValues kept;
    return kept;
}

} // namespace

void setVariableForOwnLibraries(const char* name, const QByteArray& value)
{
    UsersValues& kept = usersValues();
    const QMutexLocker lock(&kept.mutex);
    // Set a second time, the variable still had the user's value before the first.
    kept.values.try_emplace(QByteArray(name), qEnvironmentVariableIsSet(name)
                                                  ? std::optional<QByteArray>(qgetenv(name))
                                                  : std::nullopt);
    qputenv(name, value);
}

QProcessEnvironment userEnvironment()
{
    // Everything else as the process has it now: the user's, but for what Qt itself took
    // out for good (the startup notification's DESKTOP_STARTUP_ID, which was meant for
    // this program's first window). The kept values go back as text of the locale's
    // character set, as QProcessEnvironment takes them: byte for byte for the bus
    // addresses set here, which are ASCII.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    UsersValues& kept = usersValues();
    const QMutexLocker lock(&kept.mutex);
    for (const auto& [name, value] : kept.values) {
        const QString key = QString::fromLocal8Bit(name);
        if (value)
            environment.insert(key, QString::fromLocal8Bit(*value));
        else
            environment.remove(key);
    }
    return environment;
}

bool startForUser(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(userEnvironment());
    return process.startDetached();
}
