#pragma once
// Reading gettext PO catalogues: msgid/msgstr pairs of quoted segments, comments with '#'.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace xbase {

// Replaces the escapes \n, \r, \t and \\ by the characters they stand for, in one pass
// (so "\\n" is a backslash and an n). Other escapes stay as written.
std::string UnescapePo(std::string_view text);

// Fills map with msgid -> msgstr for every non-empty msgid (a later msgstr of the same msgid
// replaces an earlier one). The msgid keeps its escapes as written except \" (a quote);
// the msgstr is unescaped when unescapeTranslation is set. False when a quoted segment is not
// terminated: the pairs read before stay in the map, the key list is then left empty.
// keyList (optional) gets the map's keys in ascending byte order.
bool ParsePo(std::string_view text, std::map<std::string, std::string>& map,
             std::vector<std::string>* keyList, bool unescapeTranslation);

}  // namespace xbase
