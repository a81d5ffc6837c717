/*
 * Collects the element paths that a reading asks for, then compares a configuration tree with them
 * to find elements nobody reads and elements given more than once. Keys and free sections have to
 * be registered first, because the search treats every path not yet recorded as unknown. The
 * search goes down from the root through known sections and, for an unknown element, looks for the
 * closest recorded path to suggest.
 */
#include "CKnownKeys.h"

#include <Poco/String.h>

#include <algorithm>
#include <utility>

namespace TargetAgent {
namespace Configuration {

namespace {
using Keys = Poco::Util::AbstractConfiguration::Keys;

// "Plugin.echo.Path[@attr]" names the element Plugin.echo.Path.
std::string elementPath(const std::string& key) { return key.substr(0, key.find('[')); }

std::string lastPart(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

bool isWithin(const std::string& path, const std::string& section) {
    // The dot after the prefix keeps siblings apart: Plugin.echo2 is not within Plugin.echo, and a
    // section is not within itself.
    return path.size() > section.size() && path.compare(0, section.size(), section) == 0 &&
           path[section.size()] == '.';
}

// Edits (insert, delete, replace, swap two neighbours) from one text to the other, ignoring case.
size_t editDistance(const std::string& from, const std::string& to) {
    const std::string a = Poco::toLower(from), b = Poco::toLower(to);
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // d[i][j] is the cost of turning the first i characters of a into the first j of b, so
            // row 0 and column 0 are pure inserts and deletes.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours counts as one edit instead of two: "prot" to "port" costs 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}
}  // namespace

void CKnownKeys::add(const std::string& key) {
    std::string path = elementPath(key);
    // Keys below a free section are not recorded, so they are never suggested; this works only for
    // sections registered before the key.
    for (const std::string& section : mFreeSections)
        if (isWithin(path, section)) return;
    for (;;) {
        // Parents are recorded too, since walk() must recognise a section before it goes into it:
        // A.B.C also adds A.B and A.
        mPaths.insert(path);
        const size_t dot = path.rfind('.');
        if (dot == std::string::npos) return;
        path.erase(dot);
    }
}

void CKnownKeys::addFreeSection(const std::string& key) {
    // The section's own path must be known, or walk() would report the section itself.
    add(key);
    mFreeSections.insert(elementPath(key));
}

bool CKnownKeys::isKnown(const std::string& path) const { return mPaths.count(path) != 0; }

std::vector<ConfigProblem> CKnownKeys::findUnused(
    const Poco::Util::AbstractConfiguration& config) const {
    std::vector<ConfigProblem> problems;
    walk(config, "", problems);
    return problems;
}

void CKnownKeys::walk(const Poco::Util::AbstractConfiguration& config, const std::string& section,
                      std::vector<ConfigProblem>& problems) const {
    Keys children;
    config.keys(section, children);
    // The configuration names the second <Network> "Network[1]", the third "Network[2]"; every
    // key the reader asks for finds the first.
    std::vector<std::pair<std::string, size_t>> repeated;
    for (const std::string& child : children) {
        const size_t index = child.find('[');
        const std::string name = child.substr(0, index);
        const std::string path = section.empty() ? name : section + "." + name;
        if (!isKnown(path)) {
            // An unknown element is reported once and not descended into, so its children add no
            // further problems.
            if (index != std::string::npos) continue;  // reported with the first
            Keys below;
            config.keys(path, below);
            std::string text =
                below.empty() ? "not a setting of the agent" : "not a section of the agent";
            const std::string meant = nearest(path);
            if (!meant.empty()) text += " (did you mean " + meant + "?)";
            problems.push_back({path, text});
        } else if (index != std::string::npos) {
            auto entry = std::find_if(repeated.begin(), repeated.end(),
                                      [&](const auto& r) { return r.first == path; });
            if (entry == repeated.end())
                repeated.push_back({path, 2});
            else
                ++entry->second;
        } else if (mFreeSections.count(path) == 0) {
            walk(config, path, problems);
        }
    }
    for (const auto& entry : repeated)
        problems.push_back({entry.first, "<" + lastPart(entry.first) + "> given " +
                                             std::to_string(entry.second) +
                                             " times; the agent reads the first and ignores "
                                             "the others"});
}

std::string CKnownKeys::nearest(const std::string& key) const {
    const std::string leaf = lastPart(key);
    // A name is meant when it is a few edits away (one in three letters at most), or when it is
    // the right name in another section (a key put into the wrong one).
    const size_t allowed = std::max<size_t>(1, leaf.size() / 3);
    std::string best;
    size_t bestDistance = 0;
    for (const std::string& path : mPaths) {
        const size_t distance = editDistance(key, path);
        // The distance covers the whole path but the limit comes from the last part: a six-letter
        // name allows 2 edits.
        if (distance > allowed && Poco::icompare(lastPart(path), leaf) != 0) continue;
        // On equal distances the path met first stays; with no candidate the result is empty and
        // no suggestion is added.
        if (best.empty() || distance < bestDistance) {
            best = path;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace Configuration
}  // namespace TargetAgent
