// A shared library that looks like a plugin but lacks the factory function.
extern "C" int pluginsNoFactoryMarker() { return 42; }
