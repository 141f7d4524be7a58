#pragma once
// The version of a sub-device image is carried by its file name, as the header
// lines of an update data file name it, written on Windows:
// "..\MPEGDecoder\DEC$1_05.bin". These rules work on the path text exactly as written; a
// file is looked up on disk only when it is opened (ResolvePath).
//
// Every check answers true when the file's version is already in the module
// (the image is not sent) and false when the image is to be programmed. A
// version is compared whole: every digit before the dot, every minor digit,
// hexadecimal ones too; a version that merely begins like the file's, or
// agrees with it after the dot only, is another version.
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
// The version word of a swid answer ("V1.05" of "V1.05 MPEG-DEC 0815"), for reports.
std::string SwidVersionWord(const std::string& answer);

// FPGA over the controller (TR42E, TR4xA, TR40A, TR57): the two bytes the
// controller answered to its FPGA version query, as the digits a high, "0",
// a low, b high, b low (hexadecimal). The file's tag names the first four or
// all five. 00 00 is an FPGA without configuration (an update that failed
// before): never the file's. `forcedCheck` as for swid.
bool FpgaVersionMatches(const std::string& path, unsigned char a, unsigned char b, bool forcedCheck = true);
// "10 50": the two bytes as the FPGA answered them, for reports.
std::string FpgaVersionText(unsigned char a, unsigned char b);
// Asks the controller, then FpgaVersionMatches. A query that gets no complete
// answer programs the image: an unknown version is never taken as installed.
bool CheckFpgaVersion(ComPort* port, const std::string& path);

// Flash-loader decoder of TR02, TR42: sends the loader's version request and
// waits for the extension as its answer; the input is purged either way.
bool CheckLoaderVersion(ComPort* port, const std::string& path);

// Raw answers of ReadVersionText (up to the first zero byte). `forcedCheck`
// false: a forced name is compared too (the look after programming).
// Decoder "S" (TQ42, TQ44, TQ40): the version at the last "." of the stem
// (with "_" read as ".") against the one of the answer.
bool CheckSubdeviceVersionS(const std::string& path, const std::string& answer, bool forcedCheck = true);

// How the image in a module stands to the file's.
enum class InstalledImage {
    Same,   // exactly the file's version
    Newer,  // a newer version than the file's: kept where the rules keep one
    Other,  // older, another, unreadable or not compared: the image is to be programmed
};
struct InstalledVersion {
    InstalledImage image = InstalledImage::Other;
    std::string version;  // the module's version as it answered ("1.07"); empty when none was read
};
// FPGA "^" (TQ48): Same or Newer where the rules leave the installed image
// alone; the caller tells the two apart in what it reports.
InstalledVersion CheckSubdeviceVersionNewer(const std::string& path, const std::string& answer,
                                            bool forcedCheck = true);
// Decoder "g" (TQ724, TQ70): the double answer of 32 characters; both
// versions must be the file's.
bool CheckSubdeviceVersionPair(const std::string& path, const std::string& answer, bool forcedCheck = true);
// The version word of a raw sub-device answer for reports (the answer
// trimmed of blanks; "Ver.: ?.??" stays as it is).
std::string SubdeviceAnswerText(const std::string& answer);
