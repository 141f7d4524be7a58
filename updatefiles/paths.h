#pragma once
// Update trees are often copied from Windows machines: names written with
// backslashes, and letter case that differs from the files on disk. The texts
// stay as written wherever names are compared or composed; they are turned
// into paths of the platform only at the moment a file or directory is opened
// (on Windows, whose file names ignore letter case and take both separators,
// they are that already).
#include <string>

// Windows: returns `windowsStyle` unchanged. Linux: a path that exists as
// written is returned unchanged (a Linux file name may
// hold a backslash). Otherwise translates the separators of `windowsStyle`
// ('\' and '/') and resolves every component that does not exist as written
// by a case-insensitive match in its parent directory (the exact name wins;
// among several case variants the byte-wise smallest). Relative paths stay
// relative to the current directory. Components with no match at all are kept
// as written, so opening the result fails in the ordinary way.
std::string ResolvePath(const std::string& windowsStyle);

// True when the two names are equal ignoring ASCII letter case.
bool EqualNoCase(const std::string& a, const std::string& b);

// Whether `name`, a file name relative to a folder as a file of the update
// tree writes it, stays inside that folder: not absolute (no leading slash or
// backslash, no drive letter) and no ".." among its components (slashes and
// backslashes both separate them).
bool StaysInsideFolder(const std::string& name);

// `path` made absolute against the current directory (unchanged when it is
// absolute already, or empty): paths the user gives at start must keep their
// meaning when a run changes into the update folders.
std::string AbsolutePath(const std::string& path);

// Makes the MPEGDecoder folder of the program directory `programDir` current,
// as the lines of an extended update file name their files relative to it.
// False when it can't be entered.
bool ChangeToDecoderDirectory(const std::string& programDir);
