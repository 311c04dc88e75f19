#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <functional>

// The user's date and time settings that the message-header timestamp is built from.
// The defaults are what applies when the locale says nothing: "M/d/yy", a 12-hour
// clock without a leading zero, ":" and "am"/"pm" after the time.
struct TimeSettings
{
    QLocale locale = QLocale::c();                      // renders the short-date picture
    QString shortDateFormat = QStringLiteral("M/d/yy"); // in QLocale's format syntax
    QChar timeSeparator = u':';
    bool leadingZero = false;
    bool clock24 = false;
    QString amText = QStringLiteral("am");
    QString pmText = QStringLiteral("pm");
    bool designatorBefore = false;

    // Reads the settings from a locale. The C/POSIX locale carries no such
    // information, so it gives the defaults.
    static TimeSettings fromLocale(const QLocale& locale);
};

// The timestamp T of a message header: the date in the short-date picture and, unless
// the moment is exactly midnight to the second, a space and the time as
// hour-separator-minutes-separator-seconds. At most 256 bytes of code page 936.
QByteArray TimestampText(const QDateTime& moment, const TimeSettings& settings);

// The program's timestamps: the local clock read through the settings currently in
// force. Tests give it a fixed clock.
class Timestamps
{
public:
    using Clock = std::function<QDateTime()>;

    explicit Timestamps(TimeSettings settings = TimeSettings::fromLocale(QLocale::system()),
                        Clock clock = &QDateTime::currentDateTime);

    QByteArray TimestampText() const;
    void setSettings(TimeSettings settings) { m_settings = std::move(settings); }
    const TimeSettings& settings() const { return m_settings; }

private:
    TimeSettings m_settings;
    Clock m_clock;
};
