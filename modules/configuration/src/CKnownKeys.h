#ifndef TARGET_AGENT_CONFIGURATION_C_KNOWN_KEYS_H
#define TARGET_AGENT_CONFIGURATION_C_KNOWN_KEYS_H

#include <Poco/Util/AbstractConfiguration.h>

#include <set>
#include <string>
#include <vector>

#include "ConfigProblem.h"

namespace TargetAgent {
namespace Configuration {

// The keys a reading of the configuration asked for, noted as the reader asks for them, so that
// the reader itself is the one list of what the agent reads. Against it the document's elements
// that nothing reads (a typo, a section of another program) and repeated elements, of which the
// reader takes only the first, are found.
class CKnownKeys {
public:
    // A key the reader reads ("Network.Port", "Plugin.echo.Path[@attr]"); its sections are
    // known with it.
    void add(const std::string& key);
    // A section whose elements belong to someone else (the plugins'): none of them is examined.
    void addFreeSection(const std::string& key);

    // Every element of the document that is not a known key or a section of one, and every
    // element that is given more than once, in document order.
    std::vector<ConfigProblem> findUnused(const Poco::Util::AbstractConfiguration& config) const;

    // The known key nearest to `key` (a typo, another case, the right name in the wrong
    // section); empty when none is near enough to be meant.
    std::string nearest(const std::string& key) const;

private:
    void walk(const Poco::Util::AbstractConfiguration& config, const std::string& section,
              std::vector<ConfigProblem>& problems) const;
    bool isKnown(const std::string& path) const;

    // Element paths: the keys and every section above them.
    std::set<std::string> mPaths;
    std::set<std::string> mFreeSections;
};

}  // namespace Configuration
}  // namespace TargetAgent

#endif
