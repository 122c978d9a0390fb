/* UTF-8 for texts that cross between the pages and the records' fixed-size fields. */
#ifndef REQUEST_UTF8_H
#define REQUEST_UTF8_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace utf8 {

/* Bytes of a valid character starting at text[0]; 0 when none starts there. */
size_t character_size(std::string_view text);

bool valid(std::string_view text);

/* How many bytes of text to keep within limit bytes: all of them when they fit; otherwise
 * limit, moved back to the end of the last whole character when text is valid UTF-8 (a text
 * that is not is cut at the byte). */
size_t cut(std::string_view text, size_t limit);

/* At most limit bytes of text, moved back to the start of the character the cut would split,
 * valid text or not: the antenna list's names, which may hold anything. */
size_t cut_at_lead(std::string_view text, size_t limit);

/* Hands text to write(data, size) in pieces, each byte that begins no valid character
 * replaced by U+FFFD. */
template <typename Write> void repair(std::string_view text, Write write)
{
    size_t start = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t size = character_size(text.substr(at));
        if (size != 0) {
            at += size;
            continue;
        }
        write(text.data() + start, at - start);
        write("\xEF\xBF\xBD", size_t{3});
        start = ++at;
    }
    write(text.data() + start, at - start);
}

/* text, repaired, written to out: what the programs answer with, and with no string (the
 * programs link no C++ run-time). */
void print_repaired(std::string_view text, FILE *out);

/* text, repaired, as a string: for the tools. */
inline std::string repaired(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    repair(text, [&out](const char *data, size_t size) { out.append(data, size); });
    return out;
}

} // namespace utf8

#endif
