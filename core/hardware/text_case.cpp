/*
 * Lower-cases, compares and orders UTF-8 text through ICU, with a plain byte loop for ASCII.
 * localizedLess runs both strings through lowercased before it asks the thread's collator, and
 * falls back to byte order when ICU reports an error; equalIgnoringCase does its own case folding
 * instead.
 */
#include "core/hardware/text_case.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace quill::TextCase {

namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = unicode(text);
    // The root locale agrees with the ASCII loop above; under Turkish rules "I" would become a
    // dotless i.
    u.toLower(icu::Locale::getRoot());
    return utf8(u);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

bool localizedLess(std::string_view a, std::string_view b) {
    // One collator per thread: creating one is costly, and a collator must not be shared across threads.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        // The initialiser runs once per thread, so after a failure that thread keeps the null
        // collator and orders by bytes from then on.
        if (U_FAILURE(status) || !c) return std::unique_ptr<icu::Collator>();
        c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    // Folded first: some locales' tailorings (the POSIX one) make case a primary difference.
    const std::string x = lowercased(a), y = lowercased(b);
    if (!collator) return x < y;
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = collator->compareUTF8(icu::StringPiece(x.data(), int32_t(x.size())),
                                               icu::StringPiece(y.data(), int32_t(y.size())), status);
    if (U_FAILURE(status)) return x < y;
    return r == UCOL_LESS;
}

}  // namespace quill::TextCase
