#include "check/layout_decision.h"

#include <algorithm>

namespace lorvantele::check {
namespace {

bool sameImage(const Fit& a, const Fit& b) { return a.found.imageSize == b.found.imageSize && a.image == b.image; }

int options(const Fit& fit) { return optionCount(builderOptions(fit.found)); }

// Per image, the layout a builder command makes with the fewest options; the likelier where
// that ties (the fits come in phase order).
std::vector<Fit> simplestPerImage(const std::vector<Fit>& fits) {
    std::vector<Fit> chosen;
    for (const Fit& fit : fits) {
        const auto same = std::find_if(chosen.begin(), chosen.end(), [&](const Fit& c) { return sameImage(c, fit); });
        if (same == chosen.end()) {
            chosen.push_back(fit);
        } else if (options(fit) < options(*same)) {
            *same = fit;
        }
    }
    return chosen;
}

}  // namespace

Decision decideAmong(std::vector<Fit> fits, bool likeliestImageAnswers) {
    std::stable_sort(fits.begin(), fits.end(), [](const Fit& a, const Fit& b) { return a.phase < b.phase; });
    // A fit proves its layout: another image that fits too is a coincidence.
    if (likeliestImageAnswers && !fits.empty()) {
        const Fit first = fits.front();
        std::erase_if(fits, [&](const Fit& fit) { return !sameImage(fit, first); });
    }
    std::vector<Fit> chosen = simplestPerImage(fits);
    // Where many fit, the simplest few make the point.
    std::stable_sort(chosen.begin(), chosen.end(), [](const Fit& a, const Fit& b) { return options(a) < options(b); });
    constexpr std::size_t listed = 3;
    Decision decision;
    decision.ambiguous = chosen.size() > 1;
    for (const Fit& fit : chosen) {
        if (decision.layouts.size() < listed) decision.layouts.push_back(fit.found);
    }
    return decision;
}

bool betterEndVariant(const std::optional<EndVariant>& kept, EndVariant variant) {
    if (!kept) return true;
    return variant.score > kept->score || (variant.score == kept->score && variant.extra && !kept->extra);
}

}  // namespace lorvantele::check
