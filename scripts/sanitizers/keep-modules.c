// Preloaded into AddressSanitizer runs. Mesa unloads its driver at exit, before LeakSanitizer
// looks: what only the driver's globals still point to then reads as leaked, with "<unknown
// module>" for a stack. Keeping every module loaded lets LeakSanitizer see those references.
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
