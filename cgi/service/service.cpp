#include "service.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "change.h"
#include "request.h"
#include "utf8.h"

namespace service {

namespace {

/* The number of a code is its place here, counted from 1. The query tests them in this
 * order, so a stored text holding both "eu" and "us" answers 1. */
const char *const region_codes[] = {"us", "eu", "au", "ap", "jp", "sa", "in"};
constexpr int region_count = sizeof region_codes / sizeof region_codes[0];

size_t field_size(const Text &text)
{
    return static_cast<size_t>(text.key.most) + 1;
}

void add_success(json_object *answer)
{
    cgi::add_string(answer, "Res", "success");
}

/* At most size - 1 bytes, cut after a whole character, and a NUL; the bytes after the NUL
 * keep what the store held. */
void bounded_copy(uint8_t *field, size_t size, const char *text)
{
    size_t length = utf8::cut(text, size - 1);
    memcpy(field, text, length);
    field[length] = '\0';
}

std::string_view field_text(const uint8_t *field, size_t size)
{
    const char *text = reinterpret_cast<const char *>(field);
    return {text, strnlen(text, size)};
}

void set_region(const Region &region, uint8_t *record, json_object *request)
{
    int number = json_object_get_int(cgi::member(request, region.key.name));
    if (number < 1 || number > region_count)
        return;
    /* Two letters and the NUL; the fourth byte stays as stored. */
    memcpy(record + region.offset, region_codes[number - 1], 3);
}

int region_number(const Region &region, const uint8_t *record)
{
    std::string_view text = field_text(record + region.offset, 4);
    for (int number = 1; number <= region_count; ++number)
        if (text.find(region_codes[number - 1]) != std::string_view::npos)
            return number;
    return 0;
}

/* Announced to the daemon, or not kept at all. */
cgi::Outcome store_and_post(const Description &service, const uint8_t *before, uint8_t *after,
                            json_object *answer, int enable)
{
    after[service.enable_offset] = static_cast<uint8_t>(enable);
    cgi::add_int(answer, "State", enable);
    const cgi::Outcome outcome =
        cgi::outcome_of(AnnounceConfigChange(&service.change, before, after), service.change);
    if (outcome.failed == nullptr)
        add_success(answer);
    return outcome;
}

cgi::Outcome set(const Description &service, const uint8_t *before, uint8_t *after,
                 json_object *request, json_object *answer)
{
    for (size_t i = 0; i < service.text_count; ++i) {
        const Text &text = service.texts[i];
        /* An absent or null key keeps the stored text rather than storing the word null. */
        json_object *value = cgi::member(request, text.key.name);
        if (value == nullptr)
            continue;
        bounded_copy(after + text.offset, field_size(text), json_object_get_string(value));
    }
    if (service.region != nullptr)
        set_region(*service.region, after, request);
    return store_and_post(service, before, after, answer, 1);
}

void query(const Description &service, const uint8_t *record, json_object *answer)
{
    for (size_t i = 0; i < service.text_count; ++i) {
        const Text &text = service.texts[i];
        std::string_view stored = field_text(record + text.offset, field_size(text));
        stored = stored.substr(0, utf8::cut(stored, text.answer_cut));
        json_object_object_add(
            answer, text.key.name,
            json_object_new_string_len(stored.data(), static_cast<int>(stored.size())));
    }
    if (service.region != nullptr)
        cgi::add_int(answer, service.region->key.name, region_number(*service.region, record));
    cgi::add_int(answer, "State", record[service.enable_offset]);
    add_success(answer);
}

} // namespace

cgi::Outcome work(const Description &service, json_object *request, json_object *answer)
{
    uint8_t before[max_record] = {};
    if (GetReceiverConfigParaFromShareMemory(service.change.entry, before) != 0)
        return cgi::failure("not read", service.change.name);
    uint8_t after[max_record];
    memcpy(after, before, sizeof after);

    if (cgi::has(request, "key"))
        return store_and_post(service, before, after, answer, 0);
    if (cgi::has(request, "RN"))
        return set(service, before, after, request, answer);
    query(service, before, answer);
    return cgi::done;
}

} // namespace service
