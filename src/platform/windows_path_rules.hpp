#pragma once
// How Windows reads a relative name that the program joins beneath one of its folders. Pure
// text rules, built on every system so that their tests run everywhere; only the Windows side
// of platform/ applies them.
#include <string_view>

namespace tavik::platform {

// True when Windows would not take the UTF-8 `name` as a path beneath the folder it is joined
// to: it names a drive ("C:", "c:\…", even "C:file", which is relative to that drive's current
// folder), a share or the device namespace (two leading separators: "\\server\share",
// "\\?\…", "\\.\…"), starts at the root of the current drive ("\Windows"), holds a colon
// anywhere else (an alternate data stream of a file), or has a component that names a device
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and their superscript forms, CONIN$, CONOUT$, CLOCK$;
// also with an extension or trailing blanks, "nul.txt", "COM1 .log"). Both "/" and "\"
// separate components. Such a name replaces the folder instead of going below it.
bool windows_name_leaves_folder(std::string_view name);

}  // namespace tavik::platform
