// VersionNumber and the order of the version list.
//
// Properties: VersionNumber stays within what four and two characters can
// give, and reads "D.DD" at the end of any text as D * 100 + DD; the sort is
// a permutation of the names, in descending case-insensitive order, equal
// names keeping their order (the neighbour-swapping passes of the list give
// exactly that, and are run as the reference for short lists);
// CompareNoCase is a consistent order.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "updatefiles/catalog.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Byte-wise on the texts with ASCII capitals taken as small letters; a text
// that is the start of the other is the smaller.
int ReferenceCompare(const std::string& a, const std::string& b)
{
    auto lower = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? u + 32 : static_cast<int>(u);
    };
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The list's own algorithm: passes that swap neighbours while one is smaller
// than the next, until a pass swaps nothing.
std::vector<std::string> NeighbourSwapSort(std::vector<std::string> names)
{
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            if (ReferenceCompare(names[i], names[i + 1]) < 0) {
                std::swap(names[i], names[i + 1]);
                swapped = true;
            }
        }
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A version text, two digit values, then names one a line.
    ByteReader in(data, size);
    const std::string text = in.Line(300);
    const int number = VersionNumber(text);
    FUZZ_CHECK(number >= -999 * 100 - 9 && number <= 9999 * 100 + 99,
               "a version number comes from at most four and two characters");

    const unsigned major = in.Byte() % 10u;
    const unsigned minor = in.Byte() % 100u;
    const std::string tagged = text + static_cast<char>('0' + major) + "." + static_cast<char>('0' + minor / 10) +
                               static_cast<char>('0' + minor % 10);
    FUZZ_CHECK(VersionNumber(tagged) == static_cast<int>(major * 100 + minor),
               "a text ending in D.DD has the version D * 100 + DD");

    std::vector<std::string> names;
    while (!in.Empty() && names.size() < 64) names.push_back(in.Line(40));
    std::vector<std::string> sorted = names;
    SortVersionsDescending(sorted);

    std::vector<std::string> a = names;
    std::vector<std::string> b = sorted;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    FUZZ_CHECK(a == b, "the sorted list is a permutation of the names");
    for (size_t i = 0; i + 1 < sorted.size(); ++i)
        FUZZ_CHECK(CompareNoCase(sorted[i], sorted[i + 1]) >= 0, "the list is in descending order");
    if (names.size() <= 24)
        FUZZ_CHECK(sorted == NeighbourSwapSort(names), "the order is the one the neighbour-swapping passes give");

    for (size_t i = 0; i + 1 < names.size() && i < 20; ++i) {
        const int ab = CompareNoCase(names[i], names[i + 1]);
        FUZZ_CHECK(Sign(ab) == Sign(ReferenceCompare(names[i], names[i + 1])),
                   "the comparison ignores ASCII letter case and compares bytes unsigned");
        FUZZ_CHECK(Sign(ab) == -Sign(CompareNoCase(names[i + 1], names[i])), "the comparison is antisymmetric");
        FUZZ_CHECK(CompareNoCase(names[i], names[i]) == 0, "a name equals itself");
    }
    return 0;
}
