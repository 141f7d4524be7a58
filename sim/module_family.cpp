/*
 * Picks the erase variant for a module from the start of its type name, looked up in a table, and
 * from its boot-loader major version.
 */
#include "sim/module_family.h"

namespace sim {

namespace {

struct Family {
    const char* prefix;
    char kind;  // 'A', 'B' (by boot-loader version), 'C', or '9' (TR09: B from boot loader 2 on, else C)
};

constexpr Family kFamilies[] = {
    {"TQ7", 'A'},  {"PN95", 'B'}, {"PN91", 'B'},  {"TR19D", 'B'}, {"TR5", 'B'},   {"TR49", 'B'}, {"TQ4", 'B'},
    {"TR42", 'B'}, {"TR4x", 'B'}, {"TQ13A", 'B'}, {"TQ13x", 'B'}, {"TR44", 'B'},  {"TR47", 'B'}, {"TR40", 'B'},
    {"TR78B", 'B'}, {"PN2x", 'B'}, {"PS98", 'B'},  {"TR09", '9'},  {"TR02", 'C'},
};

}  // namespace

EraseKind EraseKindOfModule(const std::string& type, uint8_t bootMajor) {
    const EraseKind b = bootMajor >= 2 ? EraseKind::BCurrent : EraseKind::BPrevious;
    for (const Family& f : kFamilies) {
        // Searching at position 0 only makes this a prefix test, so "TR49M" matches "TR49". The
        // first match decides; a type with none, even an empty one, gets C.
        if (type.rfind(f.prefix, 0) != 0) continue;
        switch (f.kind) {
        case 'A': return EraseKind::A;
        case 'B': return b;
        case '9': return bootMajor == 2 ? EraseKind::BCurrent : EraseKind::C;
        default: return EraseKind::C;
        }
    }
    return EraseKind::C;
}

}  // namespace sim
