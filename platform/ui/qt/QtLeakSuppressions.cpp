// LeakSanitizer's suppressions for programs and tests on Qt: Qt and
// fontconfig keep process-wide caches they never free. Only their libraries
// are named; a leak in our code still fails. Compiled into each program that
// wants it (the sanitizer looks the function up by name at start).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Core.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libQt6Widgets.so\n"
         "leak:libQt6DBus.so\n"
         "leak:libQt6XcbQpa.so\n"
         "leak:libqoffscreen.so\n"
         "leak:libqxcb.so\n"
         "leak:libfontconfig.so\n"
         "leak:libxcb.so\n"
         "leak:libdbus-1.so\n";
}
