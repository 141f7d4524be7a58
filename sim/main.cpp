// trtq-sim: serves one emulated device on a pseudo-terminal so that the
// program (or a person with a terminal) can talk to it without hardware.
//
//   trtq-sim [common options] KIND [options of the kind]
//
// Each device kind is one row of Kinds(): its name, its options and how it
// builds the device. A new kind is a new function returning a DeviceKind and
// one more row; nothing else here changes.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/std_descriptors.h"
#include "sim/base_unit_emulator.h"
#include "sim/boot_loader.h"
#include "sim/demo_tree.h"
#include "sim/decoder_emulator.h"
#include "sim/fpga_emulator.h"
#include "sim/image_report.h"
#include "sim/loader_decoder_emulator.h"
#include "sim/module_emulator.h"
#include "sim/module_subdevices.h"
#include "sim/net_module_command.h"
#include "sim/serial_sim.h"
#include "sim/slot_demo_tree.h"
#include "sim/trace_replay.h"

namespace {

// Set from --quiet before the device is made: the image reports join the traffic log.
bool g_logImages = true;

// Leaves each received sub-device image and its verdict in `dir` (when given)
// and prints it with the traffic.
sim::ImageReporter ImageReporterFor(std::shared_ptr<std::string> dir, std::string rename = {}) {
    // The reporter shares ownership of the directory name, so it can run long after the function
    // that made it has returned. The report is copied first because the rename must not touch the
    // emulator's own. A failed write is only printed; the device goes on serving.
    return [dir, rename](const sim::ImageReport& received) {
        sim::ImageReport report = received;
        if (!rename.empty()) report.device = rename;
        if (g_logImages) {
            std::printf("trtq-sim: %s\n", sim::DescribeImageReport(report).c_str());
            std::fflush(stdout);
        }
        std::string error;
        if (!dir->empty() && !sim::WriteImageReport(*dir, report, error)) {
            std::fprintf(stderr, "trtq-sim: %s\n", error.c_str());
        }
    };
}

// One command-line option as TakeOptions reads it. The apply function stores the value and returns
// whether it was acceptable; false makes TakeOptions print "bad value" and the program end. A
// flag's apply gets an empty string, so it has to return true by itself.
struct Option {
    std::string name;     // "--type"
    std::string valueName;  // empty: a flag without value
    std::string help;
    std::function<bool(const std::string&)> apply;
};

// The functions of one kind share their configuration through shared pointers they captured. main
// relies on this order: the options are applied, then prepare runs, then make builds the device
// from what the options left, and describe is asked once the line is served.
struct DeviceKind {
    std::string name;
    std::string help;
    std::vector<Option> options;
    std::function<std::shared_ptr<sim::SimDevice>()> make;
    std::function<std::string()> describe;  // one line about what is served
    std::function<bool()> prepare;          // after the options, before serving (may be empty)
};

// The whole text must be a number no larger than max. Empty text is refused up front, since
// strtoul would return 0 for it with end on the terminator, which looks like success. Base 0 lets
// the user write 0x40 as well as 64. The value is written even when the result is false, so
// callers must test the result first.
bool ParseUnsigned(const std::string& text, int base, unsigned long max, unsigned long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, base);
    return end != nullptr && *end == '\0' && value <= max;
}

// The output stays as it was when the text is no number or exceeds 0xFF, so a default in the
// configuration survives a bad value.
bool ParseByte(const std::string& text, int base, uint8_t& out) {
    unsigned long value = 0;
    if (!ParseUnsigned(text, base, 0xFF, value)) return false;
    out = static_cast<uint8_t>(value);
    return true;
}

// "3.0a": two hexadecimal bytes, as the device text shows versions.
bool ParseVersion(const std::string& text, uint8_t& major, uint8_t& minor) {
    // "3.0a" gives 0x03 and 0x0a, and "2.21" gives 0x02 and 0x21, not 21. Without a dot nothing is
    // written; with a bad minor part the major byte has already been stored, which is harmless
    // only as long as the caller gives up on false.
    const size_t dot = text.find('.');
    return dot != std::string::npos && ParseByte(text.substr(0, dot), 16, major) &&
           ParseByte(text.substr(dot + 1), 16, minor);
}

// Boot-loader options of the module kind: the version the module restarts
// with and the faults it can show while it is programmed.
std::vector<Option> BootLoaderOptions(const std::shared_ptr<sim::BootLoaderConfig>& boot, const std::shared_ptr<bool>& newSet) {
    // The functions below keep both shared pointers, so they write into the same objects
    // ModuleKind reads later. newSet records that a version was given; without it, make has the
    // version read from the programmed image.
    return {
        {"--new-software", "M.mm", "software version after an update, hexadecimal [read from a demo image, else 1.00]",
         [boot, newSet](const std::string& v) { *newSet = true; return ParseVersion(v, boot->newSoftware[0], boot->newSoftware[1]); }},
        {"--erase-letter", "L", "answer the erase request with this letter",
         [boot](const std::string& v) { boot->eraseLetter = v.empty() ? 0 : v[0]; return v.size() == 1; }},
        {"--letter-at", "K:L", "answer the K-th data record with letter L",
         [boot](const std::string& v) {
             unsigned long k = 0;
             const size_t colon = v.find(':');
             // Exactly one character must follow the colon: for "12:P" the colon is at 2 and the
             // size is 4. Records are counted from 1, so 0 is refused.
             if (colon == std::string::npos || colon + 2 != v.size() || !ParseUnsigned(v.substr(0, colon), 10, 1000000, k) || k == 0) return false;
             boot->letterAtRecord = static_cast<unsigned>(k);
             boot->letter = v[colon + 1];
             return true;
         }},
        {"--silent-after", "K", "answer no data record after the K-th",
         [boot](const std::string& v) {
             unsigned long k = 0;
             if (!ParseUnsigned(v, 10, 1000000, k) || k == 0) return false;
             boot->silentAfterRecord = static_cast<unsigned>(k);
             return true;
         }},
        {"--fail-page", "N", "programming into 64-byte page N fails (P)",
         [boot](const std::string& v) {
             unsigned long n = 0;
             // The base is 0, so the page may be decimal or 0x hexadecimal. Each use of the option
             // adds a page to the set, and several pages can fail in one run.
             if (!ParseUnsigned(v, 0, 0xFFFF, n)) return false;
             boot->failPages.insert(static_cast<unsigned>(n));
             return true;
         }},
        {"--silent-closing", "", "no answer to the closing exchange (no restart)",
         [boot](const std::string&) { return boot->silentClosing = true; }},
        {"--erase-time", "MS", "milliseconds the flash erase takes [300 for requests A and C, 2000 for B]",
         [boot](const std::string& v) {
             unsigned long ms = 0;
             if (!ParseUnsigned(v, 10, 60000, ms)) return false;
             boot->eraseTime = std::chrono::milliseconds(ms);
             return true;
         }},
    };
}

// The objects below outlive this function because the options, make, prepare and describe hold
// shared pointers to them. An option only records what was asked for; values that depend on one
// another are combined in make, so the options may come in any order.
DeviceKind ModuleKind() {
    auto config = std::make_shared<sim::ModuleConfig>();
    auto demoTree = std::make_shared<std::string>();
    auto boot = std::make_shared<sim::BootLoaderConfig>();
    // A negative time can't come from --erase-time, whose number is unsigned and at most 60000, so
    // make can tell by the sign that none was given.
    boot->eraseTime = std::chrono::milliseconds(-1);  // the family's own unless given
    auto newSet = std::make_shared<bool>(false);
    auto subs = std::make_shared<sim::ModuleSubdevices>();
    auto images = std::make_shared<std::string>();
    auto garble = std::make_shared<long>(-1);
    DeviceKind kind;
    kind.name = "module";
    kind.help = "a TR/TQ/PN/PS module (identification and speed negotiation)";
    kind.options = {
        {"--type", "TYPE", "type sent to the type query, 5 characters or 4 (PN95) [TR49M]",
         [config](const std::string& v) { config->type = v; return !v.empty() && v.size() <= 5; }},
        {"--extended", "", "speak the extended protocol variant",
         [config](const std::string&) { config->extended = true; return true; }},
        {"--software", "M.mm", "software version, hexadecimal [3.0a]",
         [config](const std::string& v) { return ParseVersion(v, config->softwareMajor, config->softwareMinor); }},
        {"--boot", "M.mm", "boot-loader version, hexadecimal [2.00]",
         [config](const std::string& v) { return ParseVersion(v, config->bootMajor, config->bootMinor); }},
        {"--hardware", "N", "hardware revision [1]",
         [config](const std::string& v) { return ParseByte(v, 0, config->hardwareRevision); }},
        {"--speed-code", "0-3", "highest speed: 0 19200, 1 38400, 2 57600, 3 115200 [1]",
         [config](const std::string& v) {
             // A value that isn't a single character becomes 'x', which the range test below turns
             // down; so "12" is not mistaken for code 1.
             config->speedCode = v.size() == 1 ? v[0] : 'x';
             return config->speedCode >= '0' && config->speedCode <= '3';
         }},
        {"--sleeping", "", "listen at 2400 baud until woken up",
         [config](const std::string&) { config->sleeping = true; return true; }},
        {"--trailing", "TEXT", "sent after every identification reply of the extended variant (e.g. $'\\r\\n>')",
         [config](const std::string& v) { config->trailing = v; return true; }},
        {"--tree", "DIR", "write a demo update tree for this module to DIR first (synthetic firmware; data files name an image for each sub-device served)",
         [demoTree](const std::string& v) { *demoTree = v; return !v.empty(); }},
    };
    kind.options.push_back(
        {"--fpga", "AA.BB", "an FPGA behind the controller answering these two version bytes, hexadecimal",
         [subs](const std::string& v) {
             // Starts from a fresh configuration, so a repeated --fpga replaces the earlier one.
             // It would also drop a garbleByte stored here, which is one reason --garble-image is
             // kept apart until make.
             subs->fpga = sim::FpgaConfig{};
             return ParseVersion(v, subs->fpga->version[0], subs->fpga->version[1]);
         }});
    kind.options.push_back(
        {"--decoder", "swid|vers|loader",
         "an MPEG decoder behind the controller's pass-through: text commands, VERS at 9600 baud, or the "
         "flash-loader decoder of a TR02/TR42 (9600, boot loader at 57600)",
         [subs](const std::string& v) {
             // Both decoder kinds are cleared first, so the last --decoder wins and a module never
             // ends up with the text decoder and the flash loader at once.
             subs->decoder.reset();
             subs->flashLoader.reset();
             if (v == "loader") {
                 subs->flashLoader = sim::LoaderDecoderConfig{};
                 return true;
             }
             subs->decoder = sim::DecoderConfig{};
             // A word other than swid and vers is provisionally taken as swid; the return value
             // then rejects it, and the program ends before a device is made.
             subs->decoder->kind = v == "vers" ? sim::DecoderKind::Vers : sim::DecoderKind::Swid;
             return v == "swid" || v == "vers";
         }});
    kind.options.push_back(
        {"--subdevice", "S|^|g",
         "a TQ module's sub-device in its own frames: decoder S (TQ42/TQ44/TQ40), FPGA ^ (TQ48) or decoder g "
         "(TQ724/TQ70); the module then restarts asleep at 2400 baud",
         [subs](const std::string& v) {
             // The comparison comes first, so v is one character long when its first byte becomes
             // the id below. The id is the character itself, which describe prints back.
             if (v != "S" && v != "^" && v != "g") return false;
             subs->tq = sim::TqSubdeviceConfig{};
             subs->tq->id = static_cast<uint8_t>(v[0]);
             return true;
         }});
    kind.options.push_back(
        {"--images", "DIR",
         "leave every image a sub-device received in DIR/<device>.bin and its check (computed, received, "
         "verdict) in DIR/<device>.txt",
         [images](const std::string& v) { *images = v; return !v.empty(); }});
    kind.options.push_back(
        {"--garble-image", "K", "byte K of the sub-device image arrives inverted (a line fault the checksum must catch)",
         [garble](const std::string& v) {
             // Byte 0 is a valid choice, so "none" is the -1 that garble starts with. The upper
             // limit is 16777216, which fits a long and makes the cast below lossless.
             unsigned long k = 0;
             if (!ParseUnsigned(v, 10, 1u << 24, k)) return false;
             *garble = static_cast<long>(k);
             return true;
         }});
    kind.options.push_back(
        {"--flash-out", "FILE", "write the flash image to FILE each time the module restarts after programming",
         [boot](const std::string& v) {
             if (v.empty()) return false;
             // The handler captures the file name by value, as v is gone once the option has been
             // applied. It runs at each restart after programming, and every run replaces the file
             // of the one before.
             boot->onRestart = [v](const std::vector<uint8_t>& flash) {
                 // The image goes to a side file first. The inner block closes the stream before
                 // the rename, so bytes still in its buffer reach the file by then. When writing
                 // fails, the return leaves the file of an earlier restart in place.
                 const std::string part = v + ".part";
                 {
                     std::ofstream out(part, std::ios::binary | std::ios::trunc);
                     out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
                     if (!out) return;
                 }
                 // Whoever watches for the file sees it whole or not at all.
                 std::rename(part.c_str(), v.c_str());
             };
             return true;
         }});
    kind.options.push_back(
        {"--pace-records", "", "take each data record after its time on the wire (with --pace: the whole line at its rate)",
         [boot](const std::string&) { return boot->paceRequests = true; }});
    // The boot-loader options join the kind's own list, so TakeOptions and the help treat them
    // like the others.
    const auto bootOptions = BootLoaderOptions(boot, newSet);
    kind.options.insert(kind.options.end(), bootOptions.begin(), bootOptions.end());
    // Builds the device from what the options left behind. It works on copies of the boot-loader
    // and sub-device settings, so filling in the derived values doesn't change the shared ones,
    // which describe still reads afterwards.
    kind.make = [config, boot, newSet, subs, images, garble]() -> std::shared_ptr<sim::SimDevice> {
        auto module = std::make_shared<sim::ModuleEmulator>(*config);
        sim::BootLoaderConfig loader = *boot;
        // The boot loader takes its variant from the module's configuration here, since --extended
        // may come after the boot-loader options.
        loader.extended = config->extended;
        loader.erase = sim::EraseKindOfFamily(config->type, config->bootMajor);
        // The erase kind has to be set before this, as the default time is derived from it. A
        // given --erase-time, even 0, is kept.
        if (loader.eraseTime.count() < 0) {
            loader.eraseTime = sim::RealisticEraseTime(loader.erase);
        }
        // Without --new-software the version comes from the flash contents through
        // DemoFirmwareVersion, so the module reports what was really programmed into it.
        if (!*newSet) {
            loader.versionInFlash = sim::DemoFirmwareVersion;
        }
        module->AddHandler(std::make_shared<sim::BootLoaderHandler>(loader));
        sim::ModuleSubdevices devices = *subs;
        // The fault goes to each of these sub-devices that is present. Doing it here lets
        // --garble-image stand before or after the option that adds the sub-device. The
        // flash-loader decoder has no such setting and is left out.
        if (devices.fpga) devices.fpga->garbleByte = *garble;
        if (devices.decoder) devices.decoder->garbleByte = *garble;
        if (devices.tq) devices.tq->garbleByte = *garble;
        sim::AddSubdevices(*module, devices, ImageReporterFor(images));
        return module;
    };
    // Writes the demo tree before the device exists, and only when --tree was given. It uses the
    // same configuration as make, so the folders suit the type, hardware revision and boot version
    // the module will report. False makes main end with status 1.
    kind.prepare = [config, demoTree, subs] {
        if (demoTree->empty()) return true;
        sim::DemoTreeOptions tree;
        // The data files name an image for every sub-device served, one
        // version above what the sub-device reports.
        sim::NameDemoImages(*subs, tree);
        tree.type = config->type;
        tree.hardwareRevision = config->hardwareRevision;
        tree.bootMajor = config->bootMajor;
        // The versions are chosen around the one the module runs, so this has to follow the
        // options; --software would otherwise have no effect on the tree.
        tree.versions = sim::DemoVersionsAround({config->softwareMajor, config->softwareMinor});
        std::string error;
        if (!sim::WriteDemoTree(*demoTree, tree, error)) {
            std::fprintf(stderr, "trtq-sim: %s\n", error.c_str());
            return false;
        }
        std::printf("trtq-sim: sample update tree in %s/%s\n", demoTree->c_str(), sim::DemoUpdateDirName(tree).c_str());
        return true;
    };
    // Composes the text main prints once the line is up. An extended module TR42E with an FPGA
    // reads "extended module TR42E with boot loader and FPGA".
    kind.describe = [config, subs] {
        std::string sub;
        if (subs->tq) sub = std::string(" and sub-device ") + static_cast<char>(subs->tq->id);
        return std::string(config->extended ? "extended" : "legacy") + " module " + config->type +
               (config->sleeping ? " (sleeping)" : "") + " with boot loader" + (subs->fpga ? " and FPGA" : "") +
               (subs->decoder ? " and MPEG decoder" : "") + (subs->flashLoader ? " and flash-loader decoder" : "") +
               sub;
    };
    return kind;
}

// One "--slot N=ID[:option...]" of the base unit: seats a slot module.
bool ParseSlot(const std::string& text, sim::BaseUnitConfig& unit, std::set<unsigned>& newVersionGiven) {
    // Takes for example "2=6c:sw=1.05:probe". The slot must be 1 to 9, which makes slot - 1 a
    // valid index into the nine-element tables used below. The upper bound is checked by
    // ParseUnsigned, the lower one by the last test.
    const size_t equals = text.find('=');
    unsigned long slot = 0;
    if (equals == std::string::npos || !ParseUnsigned(text.substr(0, equals), 10, 9, slot) || slot < 1) return false;
    std::vector<std::string> parts;
    size_t start = equals + 1;
    // Cuts the rest at the colons: "6c:sw=1.05" becomes "6c" and "sw=1.05". The loop adds at least
    // one part even for empty text, so parts[0] exists; ParseByte then refuses it when it is
    // empty.
    for (;;) {
        const size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    uint8_t id = 0;
    if (!ParseByte(parts[0], 16, id)) return false;
    std::optional<sim::SlotModuleConfig> module = sim::SlotModuleOf(id);
    bool probeOnly = false;
    // An id of no known family still gets a default module, so the options below have something to
    // write to. It is seated only when "type" or "silent" clears the empty mark; otherwise the
    // slot just shows the id.
    bool empty = !module.has_value();
    if (!module) {
        module = sim::SlotModuleConfig{};
        module->typeId = id;
    }
    for (size_t k = 1; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        // A part without "=" is a key alone, such as "probe". find then returns npos, substr takes
        // the whole part, and the value is empty.
        const size_t eq = part.find('=');
        const std::string key = part.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
        bool ok = true;
        if (key == "sw") {
            ok = ParseVersion(value, module->software[0], module->software[1]);
        } else if (key == "new") {
            ok = ParseVersion(value, module->boot.newSoftware[0], module->boot.newSoftware[1]);
            // Remembers that this slot has a version of its own, so that finish in BaseUnitKind
            // doesn't replace it with the one read from the programmed image.
            newVersionGiven.insert(static_cast<unsigned>(slot));
        } else if (key == "type") {
            module->type = value;
            ok = !value.empty() && value.size() <= 5;
            empty = false;
        } else if (key == "rev") {
            ok = ParseByte(value, 0, module->hardwareRevision);
        } else if (key == "ext" || key == "std") {
            module->extended = key == "ext";
        } else if (key == "probe") {
            // This belongs to the way the module is seated, not to the module, so it is kept aside
            // and handed to Seat at the end.
            probeOnly = true;
        } else if (key == "silent") {
            module->silent = true;
            empty = false;
        } else if (key == "unreadable") {
            unsigned long k2 = 0;
            ok = ParseUnsigned(value, 10, 1000, k2);
            module->unreadableReads = static_cast<unsigned>(k2);
        } else if (key == "noboot") {
            module->refuseBoot = true;
        } else if (key == "letter") {
            // K/L: the K-th data record is answered with letter L.
            unsigned long k2 = 0;
            // The separator is "/" because ":" already divides the slot options. In "3/P" the
            // slash is at 1 and the size is 3, so exactly one letter follows it.
            const size_t slash = value.find('/');
            ok = slash != std::string::npos && slash + 2 == value.size() &&
                 ParseUnsigned(value.substr(0, slash), 10, 1000000, k2) && k2 > 0;
            module->boot.letterAtRecord = static_cast<unsigned>(k2);
            if (ok) module->boot.letter = value[slash + 1];
        } else if (key == "silent-after") {
            unsigned long k2 = 0;
            ok = ParseUnsigned(value, 10, 1000000, k2) && k2 > 0;
            module->boot.silentAfterRecord = static_cast<unsigned>(k2);
        } else if (key == "erase-letter") {
            ok = value.size() == 1;
            if (ok) module->boot.eraseLetter = value[0];
        } else if (key == "fail-page") {
            unsigned long n = 0;
            ok = ParseUnsigned(value, 0, 0x3FF, n);
            module->boot.failPages.insert(static_cast<unsigned>(n));
        } else if (key == "wrong-slot") {
            uint8_t b = 0;
            ok = ParseByte(value, 16, b);
            // This is stored in the unit under the slot's index, not in the module, since it is
            // the unit that relays the wrong byte.
            unit.relayedSlotByte[slot - 1] = b;
        } else if (key == "sub") {
            module->subdeviceVersion = value;
            // A demo tree offers the next version; once it is in, the module reports it.
            module->newSubdeviceVersion = sim::SlotDemoNextSubdeviceVersion(value);
        } else if (key == "verdict") {
            ok = value.size() == 1;
            if (ok) module->checksumVerdict = value[0];
        } else {
            ok = false;
        }
        // One bad part rejects the whole option. Settings from the parts before it may already be
        // in the unit, but TakeOptions then fails and no device is built from them.
        if (!ok) {
            std::fprintf(stderr, "trtq-sim: bad slot option '%s' in --slot %s\n", part.c_str(), text.c_str());
            return false;
        }
    }
    if (empty) {
        // An id without a module family: the unit reports it, nothing answers.
        unit.slotIds[slot - 1] = id;
        // Removes a module that an earlier --slot may have seated in the same slot, so the last
        // option for a slot decides.
        unit.modules[slot - 1].reset();
        return true;
    }
    unit.Seat(static_cast<unsigned>(slot), *module, probeOnly);
    return true;
}

// ParseSlot reads these words itself, so they are not in any Option list that PrintOptions could
// show. A key added or changed there has to be changed here by hand.
void PrintSlotHelp() {
    std::printf(
        "\n  base --slot N=ID[:option...]  seats a module in slot N (1 to 9); ID is its type id in hexadecimal\n"
        "  (53 TQ424, 56 TQ49_, 5e TQ48_, 63 TQ40C, 67 TQ724, 6b TQ49H, 6c TQ70_, 6d TQ49M, 52 TQ19_ ...);\n"
        "  an id of no module family leaves the slot empty with that id in the slot table. Options:\n"
        "    sw=M.mm          software version the module runs [2.21]\n"
        "    new=M.mm         version after an update [read from the programmed demo image]\n"
        "    type=NAME        type it reports [the family's]     rev=N  hardware revision [2]\n"
        "    ext | std        extended or standard variant [the family's]\n"
        "    probe            the unit reports id 00: only the probe finds the module\n"
        "    silent           seated but never answers           noboot  refuses the boot switch\n"
        "    unreadable=K     the first K version reads get no answer\n"
        "    letter=K/L       the K-th data record is answered with letter L\n"
        "    silent-after=K   no answer to any data record after the K-th (a hang-up)\n"
        "    erase-letter=L   the erase is answered with letter L  fail-page=N  page N can't be programmed\n"
        "    wrong-slot=HH    the unit relays byte HH instead of the slot number\n"
        "    sub=TEXT         sub-device version shown in version replies (e.g. v1.05); the --tree\n"
        "                     data files then name an image of the next version (MPEGDecoder folder)\n"
        "    verdict=L        answer to every sub-device checksum [O when it matches the image]\n"
        "  example: trtq-sim base --version 2.21 --slot 1=53 --slot 2=6c:sw=1.05 --slot 3=6d:probe:rev=3 --tree /tmp/t\n");
}

// Follows the pattern of ModuleKind: the options fill shared objects and make reads them. Settings
// that apply to every seated module, such as the erase time, wait in their own variables until
// finish, because a --slot may still follow them on the command line.
DeviceKind BaseUnitKind() {
    auto config = std::make_shared<sim::BaseUnitConfig>();
    auto demoTree = std::make_shared<std::string>();
    auto newVersionGiven = std::make_shared<std::set<unsigned>>();
    // Negative means that no --erase-ms was given and each module keeps its own time. The restart
    // time below has no such mark: its 1000 ms is applied to each seated module unless
    // --restart-ms changes it.
    auto eraseMs = std::make_shared<long>(-1);
    auto restartMs = std::make_shared<long>(1000);
    auto images = std::make_shared<std::string>();
    DeviceKind kind;
    kind.name = "base";
    kind.help = "a TQ13A/TQ13B base unit with slot modules (see --slot below)";
    kind.options = {
        {"--version", "M.mm", "base unit version, hexadecimal; up to 2.21 no checksum verdict [2.22]",
         [config](const std::string& v) { return ParseVersion(v, config->version[0], config->version[1]); }},
        {"--slots", "8|9", "number of slots [9]",
         [config](const std::string& v) {
             unsigned long n = 0;
             if (!ParseUnsigned(v, 10, 9, n) || n < 8) return false;
             config->slotCount = static_cast<unsigned>(n);
             return true;
         }},
        {"--slot-ids", "ID,...", "module type ids of slots 1 to 9, hexadecimal (53,00,5e,...), no modules",
         [config](const std::string& v) {
             size_t start = 0;
             // For "53,00,5e" the first comma is at 2 and the next start is 3. The last id has no
             // comma, so min puts the end at the size, 8; start becomes 9 and the loop ends. An
             // empty entry ends the list, and slots not named keep their ids.
             for (size_t i = 0; i < 9 && start <= v.size(); ++i) {
                 const size_t comma = std::min(v.find(',', start), v.size());
                 if (comma == start) break;
                 if (!ParseByte(v.substr(start, comma - start), 16, config->slotIds[i])) return false;
                 start = comma + 1;
             }
             return true;
         }},
        {"--slot", "N=ID[:opt...]", "seat a slot module (repeatable; options below)",
         [config, newVersionGiven](const std::string& v) { return ParseSlot(v, *config, *newVersionGiven); }},
        {"--erase-ms", "MS", "time a slot module takes to erase its flash [1500]",
         [eraseMs](const std::string& v) {
             unsigned long n = 0;
             if (!ParseUnsigned(v, 10, 60000, n)) return false;
             *eraseMs = static_cast<long>(n);
             return true;
         }},
        {"--restart-ms", "MS", "time a slot module is silent after its update [1000]",
         [restartMs](const std::string& v) {
             unsigned long n = 0;
             if (!ParseUnsigned(v, 10, 60000, n)) return false;
             *restartMs = static_cast<long>(n);
             return true;
         }},
        {"--trailing", "HEX", "bytes the unit sends after every relayed reply (e.g. 0d0a)",
         [config](const std::string& v) {
             // Cleared first, so a repeated option replaces the bytes instead of adding to them.
             // Two digits make a byte, hence an odd count is refused: "0d0a" gives 0x0D and 0x0A.
             config->trailing.clear();
             if (v.size() % 2 != 0) return false;
             for (size_t i = 0; i < v.size(); i += 2) {
                 uint8_t b = 0;
                 if (!ParseByte(v.substr(i, 2), 16, b)) return false;
                 config->trailing.push_back(b);
             }
             return true;
         }},
        {"--pace-line", "", "take requests after their time on the wire, send replies byte by byte at the line rate",
         [config](const std::string&) { return config->paceRequests = config->paceReplies = true; }},
        {"--tree", "DIR", "write demo update folders for the seated modules to DIR first (synthetic firmware)",
         [demoTree](const std::string& v) { *demoTree = v; return !v.empty(); }},
        {"--images", "DIR",
         "leave every sub-device image a slot module received in DIR/slotN.bin and its check in DIR/slotN.txt",
         [images](const std::string& v) { *images = v; return !v.empty(); }},
    };
    // Completes the seated modules once the options are all known, and skips the empty slots. Each
    // module gets its own reporter named after its slot, so that the images of two slots don't
    // overwrite each other in the --images directory.
    const auto finish = [config, newVersionGiven, eraseMs, restartMs, images] {
        for (unsigned slot = 1; slot <= 9; ++slot) {
            auto& module = config->modules[slot - 1];
            if (!module) continue;
            module->reporter = ImageReporterFor(images, "slot" + std::to_string(slot));
            // A version given with "new" in --slot is left alone; the other modules read theirs
            // from the image in their flash.
            if (newVersionGiven->count(slot) == 0) module->boot.versionInFlash = sim::DemoFirmwareVersion;
            if (*eraseMs >= 0) module->eraseTime = std::chrono::milliseconds(*eraseMs);
            module->restartTime = std::chrono::milliseconds(*restartMs);
        }
    };
    // finish has to run before the emulator is constructed, because the emulator is made from
    // *config at that moment.
    kind.make = [config, finish]() -> std::shared_ptr<sim::SimDevice> {
        finish();
        return std::make_shared<sim::BaseUnitEmulator>(*config);
    };
    kind.prepare = [config, demoTree] {
        // Lists only as many slots as the unit has, so with --slots 8 the ninth stays out even if
        // a module was seated there. This runs before make and therefore before finish; the
        // reporters and times finish sets are not in the configuration yet.
        for (unsigned slot = 1; slot <= config->slotCount; ++slot) {
            const auto& module = config->modules[slot - 1];
            if (module) {
                std::printf("trtq-sim: slot %u: id %02X, %s V%x.%02x%s\n", slot, config->slotIds[slot - 1],
                            module->type.c_str(), module->software[0], module->software[1],
                            module->extended ? " (extended)" : "");
            } else {
                std::printf("trtq-sim: slot %u: id %02X, empty\n", slot, config->slotIds[slot - 1]);
            }
        }
        if (demoTree->empty()) return true;
        std::string error;
        if (!sim::WriteBaseUnitDemoTree(*demoTree, *config, error)) {
            std::fprintf(stderr, "trtq-sim: %s\n", error.c_str());
            return false;
        }
        std::printf("trtq-sim: sample update folders in %s\n", demoTree->c_str());
        return true;
    };
    // The version bytes are printed in hexadecimal, the way ParseVersion reads them: 0x02 and 0x21
    // appear as V2.21.
    kind.describe = [config] {
        char text[64];
        std::snprintf(text, sizeof text, "base unit V%x.%02x with %u slots", config->version[0], config->version[1],
                      config->slotCount);
        return std::string(text);
    };
    return kind;
}

// The list is built on first use and kept for the rest of the run. main keeps a pointer to one of
// its elements, so nothing may be added to or removed from the list after that.
std::vector<DeviceKind>& Kinds() {
    static std::vector<DeviceKind> kinds = [] {
        std::vector<DeviceKind> all;
        all.push_back(ModuleKind());
        all.push_back(BaseUnitKind());
        return all;
    }();
    return kinds;
}

// Settings that belong to the line and not to the kind of device. CommonOptions writes them
// directly, and they are handed to the server before it starts.
struct Common {
    std::string link = "/tmp/trtq-sim/ttyCOM1";
    bool quiet = false;
    bool silent = false;
    bool pace = false;
    unsigned usbLatencyMs = 0;
    sim::WrongSpeed wrongSpeed = sim::WrongSpeed::Garble;
};

// Stays empty unless --port is given. It lives outside RunReplay because Usage needs a string to
// build the same option list for the help text.
std::string g_replayPort;

// The option holds a reference to port, so the string must live as long as the returned list is
// used.
std::vector<Option> ReplayOptions(std::string& port) {
    return {{"--port", "NAME", "the port of the trace to serve, as the trace names it [the first]",
             [&port](const std::string& v) { port = v; return !v.empty(); }}};
}

// The functions refer to common instead of owning it, so common must outlive the list and its
// copies. main keeps both until it ends.
std::vector<Option> CommonOptions(Common& common) {
    return {
        {"--link", "PATH", "stable symbolic link to the pty [/tmp/trtq-sim/ttyCOM1]",
         [&common](const std::string& v) { common.link = v; return !v.empty(); }},
        {"--quiet", "", "don't print the traffic", [&common](const std::string&) { return common.quiet = true; }},
        {"--silent", "", "answer nothing (cable pulled)", [&common](const std::string&) { return common.silent = true; }},
        {"--pace", "", "transmit at the line rate", [&common](const std::string&) { return common.pace = true; }},
        {"--usb-latency", "MS",
         "answer through a USB serial adapter whose latency timer is MS milliseconds (1 to 255; FTDI's default is 16): "
         "the bytes wait until it runs out or 62 are waiting [0: no adapter]",
         [&common](const std::string& v) {
             char* end = nullptr;
             const unsigned long ms = std::strtoul(v.c_str(), &end, 10);
             // Empty text has to be refused explicitly: strtoul would take it as 0, which here is
             // a valid value meaning no adapter.
             if (v.empty() || *end != '\0' || ms > 255) return false;
             common.usbLatencyMs = static_cast<unsigned>(ms);
             return true;
         }},
        {"--wrong-speed", "garble|drop", "what crosses at a speed the device doesn't run at [garble]",
         [&common](const std::string& v) {
             common.wrongSpeed = v == "drop" ? sim::WrongSpeed::Drop : sim::WrongSpeed::Garble;
             return v == "drop" || v == "garble";
         }},
    };
}

void PrintOptions(const std::vector<Option>& options) {
    for (const auto& o : options) {
        const std::string left = o.name + (o.valueName.empty() ? "" : " " + o.valueName);
        std::printf("    %-24s %s\n", left.c_str(), o.help.c_str());
    }
}

void Usage(const std::vector<Option>& common) {
    std::printf("usage: trtq-sim [common options] KIND [options of the kind]\n\ncommon options:\n");
    PrintOptions(common);
    for (const auto& kind : Kinds()) {
        std::printf("\n%s: %s\n", kind.name.c_str(), kind.help.c_str());
        PrintOptions(kind.options);
    }
    PrintSlotHelp();
    sim::PrintNetworkModuleHelp();
    std::printf("\nreplay: trtq-sim [common options] replay TRACE [--port NAME]\n"
                "    serves a wire trace recorded with --trace: expects the requests in their\n"
                "    order, answers each with the recorded reply at the recorded speed, and ends\n"
                "    at the first request that differs (exit status 1, the difference on the\n"
                "    standard error) or once the recording was played in full and the line\n"
                "    stayed quiet for 2 s (exit status 0); 2 for a trace it cannot read.\n");
    PrintOptions(ReplayOptions(g_replayPort));
}

// Takes options from argv[i] on; stops at the first word that is no option.
bool TakeOptions(const std::vector<Option>& options, int argc, char** argv, int& i, bool stopAtWord) {
    // Each option moves i past itself and its value; on a stop, i is the index of the word that
    // wasn't taken. For "--quiet base --slots 8" the first call, with stopAtWord, stops at "base"
    // with i at 2, and the second starts at 3 with the kind's options.
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            if (stopAtWord) return true;
            std::fprintf(stderr, "trtq-sim: unexpected argument %s\n", arg.c_str());
            return false;
        }
        const Option* match = nullptr;
        // The search doesn't stop at the first hit, so of two options with one name the later
        // counts. The callers append the common options last, and those would win over a kind's
        // option of the same name.
        for (const auto& o : options) {
            if (o.name == arg) match = &o;
        }
        if (match == nullptr) {
            if (stopAtWord) return true;  // maybe an option of the kind
            std::fprintf(stderr, "trtq-sim: unknown option %s\n", arg.c_str());
            return false;
        }
        std::string value;
        if (!match->valueName.empty()) {
            // The next word is taken as the value whatever it looks like, even if it starts with
            // "--". At the end of the line the option is refused before argv is read past its last
            // word.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "trtq-sim: %s needs %s\n", arg.c_str(), match->valueName.c_str());
                return false;
            }
            value = argv[++i];
        }
        if (!match->apply(value)) {
            std::fprintf(stderr, "trtq-sim: bad value for %s: %s\n", arg.c_str(), value.c_str());
            return false;
        }
    }
    return true;
}

bool TakeOptions(const std::vector<Option>& options, int argc, char** argv, int& i, bool stopAtWord);
// Declared ahead because StartServing prints with it and its definition comes further down.
std::string Show(const std::vector<uint8_t>& bytes);

// trtq-sim replay TRACE [options]: argv[first] is the word after "replay".
// Prints the traffic (unless --quiet), starts the pseudo-terminal and
// makes its link; false after saying why on stderr.
bool StartServing(sim::SerialSim& server, const Common& common) {
    const auto start = std::chrono::steady_clock::now();
    if (!common.quiet) {
        // The monitor is installed before Start, so the log can begin with the first bytes. It
        // captures the start time by value because it is called long after this function has
        // returned. The "!" marks a chunk whose line speed differs from the device's.
        server.SetMonitor([start](const sim::LineChunk& chunk) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            std::printf("%8lld ms %s %6u%s %s\n", static_cast<long long>(ms), chunk.fromProgram ? "<-" : "->",
                        chunk.lineBaud, chunk.lineBaud == chunk.deviceBaud ? " " : "!", Show(chunk.bytes).c_str());
            std::fflush(stdout);
        });
    }
    if (!server.Start()) {
        std::fprintf(stderr, "trtq-sim: no pseudo-terminal available\n");
        return false;
    }
    if (!server.CreateLink(common.link)) {
        std::fprintf(stderr, "trtq-sim: could not create the link %s: %s\n", common.link.c_str(),
                     server.LinkError().c_str());
        // The server is already running here and the callers return at once on false, so it is
        // stopped before leaving.
        server.Stop();
        return false;
    }
    return true;
}

// Returns the exit status: 2 when the arguments or the trace can't be used, 1 when the line can't
// be served or the requests differ from the trace, and 0 otherwise.
int RunReplay(int argc, char** argv, int first, Common& common, const std::vector<Option>& commonOptions) {
    std::vector<Option> options = ReplayOptions(g_replayPort);
    options.insert(options.end(), commonOptions.begin(), commonOptions.end());
    int i = first;
    // The trace may stand between options: this call stops at its name, and a second one takes
    // what follows it. Both use the joined list, so --port and --link work on either side.
    if (!TakeOptions(options, argc, argv, i, true)) return 2;
    if (i >= argc) {
        std::fprintf(stderr, "trtq-sim: replay needs the trace file (trtq-sim replay TRACE [--link PATH])\n");
        return 2;
    }
    const std::string tracePath = argv[i++];
    if (!TakeOptions(options, argc, argv, i, false)) return 2;
    std::ifstream file(tracePath, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "trtq-sim: cannot read the trace %s\n", tracePath.c_str());
        return 2;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::vector<sim::TraceEntry> entries;
    std::string error;
    if (!sim::ParseTrace(text.str(), g_replayPort, entries, error)) {
        std::fprintf(stderr, "trtq-sim: %s: %s\n", tracePath.c_str(), error.c_str());
        return 2;
    }

    // The signals are blocked before the server starts, because a new thread inherits the mask of
    // the one that creates it. The loop below can then collect them with sigtimedwait, which needs
    // them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The device asks the line's speed of the server that serves it.
    sim::SerialSim* serving = nullptr;
    auto replay = std::make_shared<sim::TraceReplay>(std::move(entries), [&serving] {
        return serving != nullptr ? serving->LineBaud() : 0u;
    });
    sim::SerialSim server(replay);
    serving = &server;
    server.SetPacing(true);  // the replies cross at the recorded speed
    server.SetWrongSpeed(common.wrongSpeed);
    if (!StartServing(server, common)) return 1;
    // From here on the replay is also used while the line is served, so it is read inside Locked.
    const size_t requests = server.Locked([&] { return replay->RequestCount(); });
    std::printf("trtq-sim: replay of %s (%zu requests) on %s, linked as %s\n", tracePath.c_str(), requests,
                server.SlavePath().c_str(), common.link.c_str());
    std::fflush(stdout);

    // Ends at the first difference, or once the recording was played and
    // nothing more came for a while, or at a signal.
    constexpr auto kQuiet = std::chrono::seconds(2);
    size_t receivedAtEnd = 0;
    auto finishedSince = std::chrono::steady_clock::time_point{};
    bool ending = false;
    for (;;) {
        timespec tick{0, 50'000'000};
        // Waits up to 50 ms and doubles as the loop's pause. A signal gives its number, above
        // zero; a timeout gives -1 and the loop goes on.
        ending = sigtimedwait(&stopSignals, nullptr, &tick) > 0;
        const auto now = std::chrono::steady_clock::now();
        // The check and both answers are taken under one lock, so they describe the same moment. A
        // signal is passed in as well, which gives the check a last run before the loop ends.
        const auto state = server.Locked([&] {
            replay->CheckStalled(now, kQuiet, ending);
            return std::make_pair(replay->Difference(), replay->Finished());
        });
        if (state.first || ending) break;
        if (!state.second) continue;
        const size_t received = server.Received().size();
        // The quiet time starts when the recording is first seen finished and starts again
        // whenever more bytes have arrived. If it finishes at 10.0 s and a stray byte comes at
        // 11.5 s, the loop ends at about 13.5 s.
        if (finishedSince == std::chrono::steady_clock::time_point{} || received != receivedAtEnd) {
            finishedSince = now;
            receivedAtEnd = received;
        }
        if (now - finishedSince >= kQuiet) break;
    }
    server.Stop();
    // Read again after Stop, so a difference found since the last turn of the loop still decides
    // the exit status.
    const auto difference = replay->Difference();
    if (difference) {
        std::fprintf(stderr, "trtq-sim: %s\n", difference->c_str());
        return 1;
    }
    std::fprintf(stderr, "trtq-sim: the recording was played in full (%zu requests)\n", requests);
    return 0;
}

std::string Show(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        // Printable ASCII stays as it is and other bytes become \xNN. The backslash is escaped
        // too, so the log can't confuse a received "\x02" text with the byte 0x02. The bytes 02 53
        // 00 01 56 appear as \x02S\x00\x01V.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text.push_back(static_cast<char>(b));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            text += hex;
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    IgnoreClosedOutput();
    Common common;
    const std::vector<Option> commonOptions = CommonOptions(common);
    int i = 1;
    // Help is looked for in the whole command line before an option is applied, so it works after
    // a kind or behind a faulty option, and nothing is written or served.
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--help" || arg == "-h") {
            Usage(commonOptions);
            return 0;
        }
    }
    // This first pass knows only the common options and stops at the kind or at an option it
    // doesn't know; that one is left for the kind's own list.
    if (!TakeOptions(commonOptions, argc, argv, i, true)) return 2;
    std::string kindName = "module";
    // The kind may be left out. With "trtq-sim --type TR42E" the first pass stops at --type, which
    // is no kind because of its dashes, so "module" stays and --type is read below.
    if (i < argc && std::string(argv[i]).rfind("--", 0) != 0) kindName = argv[i++];
    // The network module lives on loopback sockets, not on a pty.
    if (kindName == "network") return sim::RunNetworkModuleCommand(argc, argv, i, common.quiet);
    if (kindName == "replay") return RunReplay(argc, argv, i, common, commonOptions);
    DeviceKind* kind = nullptr;
    for (auto& k : Kinds()) {
        if (k.name == kindName) kind = &k;
    }
    if (kind == nullptr) {
        std::fprintf(stderr, "trtq-sim: unknown device kind %s (see --help)\n", kindName.c_str());
        return 2;
    }
    // Copying the options is enough to reach the right configuration, as the copied functions
    // still share it with the kind's make. The common options are added so that they are also
    // accepted after the kind.
    std::vector<Option> options = kind->options;
    options.insert(options.end(), commonOptions.begin(), commonOptions.end());
    if (!TakeOptions(options, argc, argv, i, false)) return 2;
    // Runs after the last option and before the device is made. A demo tree that can't be written
    // ends the program here, with no terminal or link left behind.
    if (kind->prepare && !kind->prepare()) return 1;
    g_logImages = !common.quiet;

    // Signals are taken by sigwait below, never by the serving thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // make is called only now, when the options are final. The settings below are made before
    // StartServing, so they hold from the first byte on.
    sim::SerialSim server(kind->make());
    server.SetSilent(common.silent);
    server.SetPacing(common.pace);
    server.SetUsbLatency(std::chrono::milliseconds(common.usbLatencyMs));
    server.SetWrongSpeed(common.wrongSpeed);
    if (!StartServing(server, common)) return 1;
    std::printf("trtq-sim: %s on %s, linked as %s\n", kind->describe().c_str(), server.SlavePath().c_str(),
                common.link.c_str());
    std::printf("          connect with: trtqupdate --com 1=%s   (Ctrl-C ends)\n", common.link.c_str());
    std::printf("          <- received, -> sent; speed of the line, \"!\" when the device runs at another\n");
    std::fflush(stdout);
    int signal = 0;
    // The main thread sleeps here until one of the blocked signals arrives, while the device is
    // served on the server's thread. Returning normally lets Stop run before the program ends.
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}
