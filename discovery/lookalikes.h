#pragma once

#include <QString>

// Whether names could pass for one another on the screen, as Unicode's security
// mechanisms for identifiers (UTS #39) decide it, through ICU's spoof checker: the
// confusables data knows that a Cyrillic "р" or a Greek "Ρ" looks like a Latin "p",
// that "1" looks like "l", which no normalisation or case folding tells.
namespace lookalikes {

// The text's skeleton: two texts that look alike have the same skeleton. Where ICU
// cannot give one, the text itself.
QString skeleton(const QString& text);

// Whether the text mixes scripts beyond what one language's writing does: Latin with
// Cyrillic or Greek, for one (the "highly restrictive" level of UTS #39, which allows a
// single script, or Latin with Han and the Japanese or Korean scripts), or digits of
// different systems. Such a text may imitate a name in another script.
bool mixesScripts(const QString& text);

} // namespace lookalikes
