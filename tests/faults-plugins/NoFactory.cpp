// A well-formed shared library that lacks the plugin factory: the agent must skip it.
extern "C" int faultsNoFactoryMarker() { return 42; }
