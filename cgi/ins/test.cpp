// Inertial navigation settings: enable, mode and initial value, plus the inertial unit's state.
// Both branches answer only once no operation is executing, so a change is answered after the
// daemon has finished it.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <unistd.h>

#include "change.h"
#include "records.h"
#include "request.h"
#include "sharememory.h"

namespace {

/* The pages number the modes differently from the record. The swap is its own inverse, so it
 * serves both directions; 0 stands for a number outside 1 to 8. */
constexpr uint8_t mode_swap[] = {0, 2, 1, 4, 3, 8, 7, 6, 5};

int swapped_mode(int mode)
{
    return mode >= 1 && mode <= 8 ? mode_swap[mode] : 0;
}

/* Both branches answer once the daemon has finished what it was doing. */
cgi::Outcome finished()
{
    if (WaitMonitorOperateIdle() != 0)
        return cgi::failure("the mailbox stayed busy", OperateEntryName(ENTRY_INS_OP));
    return cgi::done;
}

/* A request value only replaces the stored one as a positive, finite float: too small a value
 * rounds to 0, and too large a one would become infinity. */
bool usable_initial_value(double requested, float *converted)
{
    if (!(requested > 0 && requested <= FLT_MAX))
        return false;
    *converted = static_cast<float>(requested);
    return *converted > 0;
}

/* Cut toward zero, saturating at the ends of the integer range as the device's conversion
 * does, so a value the daemon stored out of range answers the same on every build. */
int whole_part(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int>(value);
}

/* The page's numbers; another number for "mode" keeps the stored mode. */
constexpr cgi::Key keys[] = {
    {"enable", cgi::Type::number, 0, 255, cgi::Bytes::any, true},
    {"mode", cgi::Type::number, 1, 8},
    {"initSV", cgi::Type::number},
};

constexpr ConfigChange ins_change = {ENTRY_INS, "ENTRY_INS", ENTRY_INS_OP};

cgi::Outcome change(const INSConfig &stored, const cgi::Request &request)
{
    INSConfig ins = stored;
    ins.enable = static_cast<uint8_t>(json_object_get_int(request.key("enable").object));
    int mode = swapped_mode(json_object_get_int(request.key("mode").object));
    if (mode != 0)
        ins.mode = static_cast<uint8_t>(mode);
    ins.axial = ins.mode != stored.mode;
    float initial = 0;
    if (usable_initial_value(json_object_get_double(request.key("initSV").object), &initial))
        ins.initSV = initial;

    const cgi::Outcome written = cgi::outcome_of(WriteConfigChange(&ins_change, &ins), ins_change);
    if (written.failed != nullptr)
        return written;
    /* One second between the write and the post, as the daemon has always had it. */
    sleep(1);
    const cgi::Outcome posted =
        cgi::outcome_of(PostConfigChange(&ins_change, &stored, &ins), ins_change);
    if (posted.failed != nullptr)
        return posted;
    return finished();
}

cgi::Outcome query(const INSConfig &ins, json_object *answer)
{
    cgi::add_int(answer, "enable", ins.enable);
    cgi::add_int(answer, "mode", swapped_mode(ins.mode));
    cgi::add_int(answer, "initSV", whole_part(ins.initSV));
    /* A lost monitor lock ends the request here, within one bound. */
    const unsigned lost = ShareMemoryLocksLost();
    cgi::add_int(answer, "imuState", GetIMUStatus());
    if (ShareMemoryLocksLost() != lost)
        return cgi::failure("not read", "IMUState");
    return finished();
}

cgi::Outcome work(const cgi::Request &request, json_object *answer)
{
    INSConfig ins = {};
    const bool changing = cgi::has(request.object, "enable");
    if (GetReceiverConfigParaFromShareMemory(ENTRY_INS, &ins) != 0)
        return cgi::failure("not read", ins_change.name);

    const cgi::Outcome outcome = changing ? change(ins, request) : query(ins, answer);
    if (outcome.failed == nullptr)
        cgi::add_string(answer, "Res", "Success");
    return outcome;
}

} // namespace

namespace programs {
extern const cgi::Program ins = {
    "ins", &cgi::records_after_header, cgi::failed, cgi::Body::json, cgi::keys(keys), work};
}
