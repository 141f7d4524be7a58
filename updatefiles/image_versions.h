#pragma once
// The version of a sub-device image is carried by its file name, as the header
// lines of an update data file name it, written on Windows:
// "..\MPEGDecoder\DEC$1_05.bin". These rules work on the path text exactly as written; a
// file is looked up on disk only when it is opened (ResolvePath).
//
// Every check answers true when the file's version is already in the module
// (the image is not sent) and false when the image is to be programmed.
#include <string>

class ComPort;

// The characters after the last "\" (the whole path when it holds none).
std::string ImageNamePart(const std::string& path);
// A name part beginning with "U" or "u": programmed without comparing versions.
bool IsForcedName(const std::string& path);
// The name part up to its first "." (at most 255 characters).
std::string ImageStem(const std::string& path);
// The name part after its first "." (at most 255 characters; empty without one).
std::string ImageExtension(const std::string& path);
// After the last "$" of the path up to the next "." (at most 255 characters);
// empty for a path without "$".
std::string ImageTag(const std::string& path);

// MPEG decoder of TR44, TR47, "TR42/", TR40: sends "VERS" and waits for the
// stem (every "_" turned into ".") as the decoder's answer.
bool CheckVersionByEcho(ComPort* port, const std::string& path);

// MPEG decoder of TR42E, TR4xA, TR40A: `answer` is what came to "swid" (up to
// its first zero byte). `forcedCheck`: a forced name means "program" (the
// check after programming asks without it).
bool CheckSwidVersion(const std::string& path, const std::string& answer, bool forcedCheck);

// FPGA over the controller (TR42E, TR4xA, TR40A, TR57): the two bytes the
// controller answered to its FPGA version query.
bool FpgaVersionMatches(const std::string& path, unsigned char a, unsigned char b);
// Asks the controller, then FpgaVersionMatches. A query that gets no complete
// answer programs the image: an unknown version is never taken as installed.
bool CheckFpgaVersion(ComPort* port, const std::string& path);

// Flash-loader decoder of TR02, TR42: sends the loader's version request and
// waits for the extension as its answer; the input is purged either way.
bool CheckLoaderVersion(ComPort* port, const std::string& path);

// Raw answers of ReadVersionText (up to the first zero byte).
// Decoder "S" (TQ42, TQ44, TQ40).
bool CheckSubdeviceVersionS(const std::string& path, const std::string& answer);
// FPGA "^" (TQ48): true when the installed version is the file's or newer.
bool CheckSubdeviceVersionNewer(const std::string& path, const std::string& answer);
// Decoder "g" (TQ724, TQ70): the double answer of 32 characters.
bool CheckSubdeviceVersionPair(const std::string& path, const std::string& answer);
