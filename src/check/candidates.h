#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "check/layout_search.h"
#include "check/range_check.h"
#include "check/record_scan.h"

namespace lorvantele::check {

/// A layout to try, and the candidate phase it came from: an earlier phase is likelier, and its
/// fit is preferred where fits tie.
struct Candidate {
    StatedLayout stated;
    std::size_t phase = 0;
};

/// The layouts the first records of a scan stand for, and the records with a mark whose value
/// fits no order (the first few), which only say what is wrong with a file that fits nothing.
struct FirstRecordCandidates {
    std::vector<Candidate> layouts;
    std::vector<Candidate> weak;
};

/// How many records with a mark whose value fits no order are kept.
constexpr std::size_t weakKept = 4;

/// The byte orders the request leaves open.
OrderSet allowedOrders(const SearchRequest& request);

/// The image size `layout` puts in a file of `fileSize` bytes, if any.
std::optional<std::uint64_t> imageSizeIn(std::uint64_t fileSize, const UpgradeLayout& layout);

/// The candidates of the phases that take first records, from a scan's results. Under a byte sum
/// every section size whose records lie in the file's leading zeros fits there; the one record
/// of each that reaches past them decides, and it ends where a first record checks. Pure.
FirstRecordCandidates firstRecordCandidates(const SearchRequest& request, const FirstRecordScan& scan);

/// The candidates of the whole file (one section, with and without whole value). Pure.
std::vector<Candidate> wholeFileCandidates(const SearchRequest& request);

/// With a section size given, the candidates of every option left open. Pure.
std::vector<Candidate> givenSectionCandidates(const SearchRequest& request);

}  // namespace lorvantele::check
