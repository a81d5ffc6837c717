/*
 * Chooses the clock behind a timestamp source and keeps ownership of the object it hands out.
 * Callers must not delete a provider, nor use it once the factory is destroyed.
 */
#include "TimestampProviderFactory.h"

#include "CAbsoluteTimeTsProvider.h"
#include "CUpTimeTsProvider.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace PluginManagement {

TimestampProviderFactory::~TimestampProviderFactory() {
    // Null entries from invalid references need no check, as deleting null does nothing.
    for (PluginInterface::CTimestampProvider* provider : mProviders) delete provider;
}

PluginInterface::CTimestampProvider* TimestampProviderFactory::createTimestamp(ETimeRef reference) {
    PluginInterface::CTimestampProvider* provider = nullptr;
    switch (reference) {
        case UP_TIME:
            provider = new CUpTimeTsProvider();
            break;
        case ABSOLUTE_SYSTEM_TIME:
            provider = new CAbsoluteTimeTsProvider();
            break;
        default:
            logger::LogWriter::log(logger::LoggerId::PluginProvider, Poco::Message::PRIO_ERROR,
                                   "Invalid timestamp reference");
            break;
    }
    // Reached after an invalid reference too, so the list then gains a null entry.
    mProviders.push_back(provider);
    return provider;
}

}  // namespace PluginManagement
}  // namespace TargetAgent
