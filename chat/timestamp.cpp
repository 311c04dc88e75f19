/*
 * Turns a moment into the date and time text of a message header, encoded in code page 936.
 * fromLocale() boils a locale down to a few settings, and TimestampText() builds the text from
 * those alone, so the locale's time picture is never used for formatting. Timestamps joins the
 * settings to a clock that is read anew on each call.
 */
#include "chat/timestamp.h"

#include "chat/cp936.h"

namespace {

constexpr qsizetype kMaxTimestampBytes = 256;

bool isHourLetter(QChar c)
{
    return c == u'h' || c == u'H';
}

// "a"/"A"/"AP" in Qt's pictures; "B" is the day period some locales' data carries.
bool isDesignatorLetter(QChar c)
{
    return c == u'a' || c == u'A' || c == u'B';
}

// The time picture is only read for its settings: which clock, whether the hour has a
// leading zero, what follows the hour, and on which side the designator stands.
void readTimePicture(const QString& picture, TimeSettings& settings)
{
    qsizetype hourAt = -1;
    qsizetype designatorAt = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < picture.size(); ++i) {
        const QChar c = picture.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        // Only the first run of hour letters counts. "h:mm AP" gives a 12-hour clock, no leading
        // zero, ':' and the designator after the time; "AP hh:mm" gives a leading zero and the
        // designator before it. A letter or a quote right after the hour leaves the default
        // separator.
        if (isHourLetter(c) && hourAt < 0) {
            hourAt = i;
            settings.clock24 = c == u'H';
            qsizetype end = i;
            while (end < picture.size() && isHourLetter(picture.at(end)))
                ++end;
            settings.leadingZero = end - i >= 2;
            if (end < picture.size() && !picture.at(end).isLetter() && picture.at(end) != u'\'')
                settings.timeSeparator = picture.at(end);
            // The loop's own increment then lands on the character after the hour.
            i = end - 1;
        } else if (isDesignatorLetter(c) && designatorAt < 0) {
            designatorAt = i;
        }
    }
    settings.designatorBefore = designatorAt >= 0 && hourAt >= 0 && designatorAt < hourAt;
}

} // namespace

TimeSettings TimeSettings::fromLocale(const QLocale& locale)
{
    TimeSettings settings;
    if (locale.language() == QLocale::C)
        return settings;

    settings.locale = locale;
    // An empty answer keeps the default, here and for the two designators below.
    if (const QString picture = locale.dateFormat(QLocale::ShortFormat); !picture.isEmpty())
        settings.shortDateFormat = picture;
    readTimePicture(locale.timeFormat(QLocale::ShortFormat), settings);
    if (const QString am = locale.amText(); !am.isEmpty())
        settings.amText = am;
    if (const QString pm = locale.pmText(); !pm.isEmpty())
        settings.pmText = pm;
    return settings;
}

QByteArray TimestampText(const QDateTime& moment, const TimeSettings& settings)
{
    QString text = settings.locale.toString(moment.date(), settings.shortDateFormat);

    const QTime time = moment.time();
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0) {
        int hour = time.hour();
        QString designator;
        if (!settings.clock24) {
            designator = hour < 12 ? settings.amText : settings.pmText;
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            hour %= 12;
            if (hour == 0)
                hour = 12;
        }
        // Each arg() fills every occurrence of the lowest place still open, so one separator
        // serves both %2. Five past nine and seven seconds becomes "9:05:07", or "09:05:07" with
        // the leading zero.
        const QString clock = QStringLiteral("%1%2%3%2%4")
                                  .arg(hour, settings.leadingZero ? 2 : 1, 10, QChar(u'0'))
                                  .arg(settings.timeSeparator)
                                  .arg(time.minute(), 2, 10, QChar(u'0'))
                                  .arg(time.second(), 2, 10, QChar(u'0'));
        text += u' ';
        if (designator.isEmpty())
            text += clock;
        else if (settings.designatorBefore)
            text += designator + u' ' + clock;
        else
            text += clock + u' ' + designator;
    }

    QByteArray bytes = cp936::encode(text);
    // Code page 936 has characters of two bytes, so the cut is made at a character boundary and
    // may leave fewer than 256 bytes.
    if (bytes.size() > kMaxTimestampBytes)
        bytes.truncate(cp936::wholeCharacterLength(QByteArrayView(bytes).first(kMaxTimestampBytes)));
    return bytes;
}

Timestamps::Timestamps(TimeSettings settings, Clock clock)
    : m_settings(std::move(settings)), m_clock(std::move(clock))
{
}

QByteArray Timestamps::TimestampText() const
{
    // The :: is needed, as the member function hides the free one of the same name.
    return ::TimestampText(m_clock(), m_settings);
}
