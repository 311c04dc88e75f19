#include "discovery/lookalikes.h"

#include <unicode/unistr.h>
#include <unicode/uspoof.h>

namespace lookalikes {
namespace {

// One checker for the process: ICU allows its checks and skeletons from any thread once
// it is set up. Null where ICU cannot make one (its data missing).
const USpoofChecker* checker()
{
    static const USpoofChecker* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* made = uspoof_open(&status);
        uspoof_setChecks(made, USPOOF_RESTRICTION_LEVEL | USPOOF_MIXED_NUMBERS, &status);
        uspoof_setRestrictionLevel(made, USPOOF_HIGHLY_RESTRICTIVE);
        if (U_FAILURE(status)) {
            uspoof_close(made);
            return static_cast<USpoofChecker*>(nullptr);
        }
        return made;
    }();
    return instance;
}

icu::UnicodeString unicodeString(const QString& text)
{
    // A read-only alias of the text: nothing is copied.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

} // namespace

QString skeleton(const QString& text)
{
    const USpoofChecker* spoof = checker();
    if (!spoof)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result;
    uspoof_getSkeletonUnicodeString(spoof, 0, unicodeString(text), result, &status);
    if (U_FAILURE(status))
        return text;
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

bool mixesScripts(const QString& text)
{
    const USpoofChecker* spoof = checker();
    if (!spoof)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t failed = uspoof_check2(spoof, reinterpret_cast<const UChar*>(text.utf16()),
                                         int32_t(text.size()), nullptr, &status);
    return U_SUCCESS(status) && (failed & (USPOOF_RESTRICTION_LEVEL | USPOOF_MIXED_NUMBERS)) != 0;
}

} // namespace lookalikes
