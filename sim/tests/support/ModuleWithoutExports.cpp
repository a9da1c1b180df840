// A loadable module that is not a plugin: it has code, but no "exports" record.
extern "C" int quillframeTestNotAPlugin() { return 0; }
