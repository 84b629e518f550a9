// Which texts a configuration file can carry and give back. Pure; any thread.
//
// A set is refused (4) before anything changes unless IsWritableEntry
// holds: written, any other text would make the whole file unreadable, to
// the reader as to any standard XML parser, or would come back as another
// text.
#pragma once

#include <string_view>

namespace tavi::config {

// True when `text` is well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF) made only of characters an XML 1.0 document can
// hold: tab, LF, CR, and U+0020 upwards except U+FFFE and U+FFFF. The empty
// text is such a text.
bool IsXmlText(std::string_view text);

// True when `value` is not empty and holds nothing but white space (space,
// tab, LF, CR) and U+FEFF. The reader drops an element text that is all
// white space, and skips white space and U+FEFF before an element's text,
// so such a value reads back as the empty value (all but a few mixes of CR
// and U+FEFF, which one plain rule refuses too).
bool IsBlankValue(std::string_view value);

// IsXmlText of all three, and the value not IsBlankValue. The empty texts
// pass: the set refuses them on its own.
bool IsWritableEntry(std::string_view subDomain, std::string_view key, std::string_view value);

}  // namespace tavi::config
