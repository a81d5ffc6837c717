#ifndef TARGET_AGENT_PLUGIN_INTERFACE_C_SPIN_PAUSE_H
#define TARGET_AGENT_PLUGIN_INTERFACE_C_SPIN_PAUSE_H

namespace TargetAgent {
namespace PluginInterface {

// One turn of a wait that spins: lets the other hardware thread of the core run meanwhile.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
