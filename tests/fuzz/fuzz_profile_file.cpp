// The ICC gamma table reader through its path form: the input is written to
// a real file and read back through the file reader (positioned reads into
// its block buffer). The file must give the same result and curves as the
// same bytes in memory, and the contract holds as for the memory form
// (result -1, 0 or 1; curves untouched unless 1; nothing taken from what the
// curves held before; result and entries as the plain model of the format
// gives them, so nothing from past the end).

#include "fuzzsupport.h"
#include "ramp/profilegamma.h"
#include "referencereader.h"

namespace {

using fuzz::Curves;
using fuzz::require;

int loadFile(const std::string &path, Curves &c)
{
    return loadProfileGammaTable(path.c_str(), c.red.data(), c.green.data(), c.blue.data(),
                                 static_cast<std::uint32_t>(c.red.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static fuzz::InputFile file;
    const std::string &path = file.write(data, size);
    const std::uint32_t length = fuzz::curveLengthFromInput(data, size);

    Curves fromFile(length, fuzz::kSentinelA);
    const int result = loadFile(path, fromFile);
    require(result == -1 || result == 0 || result == 1, "result is not -1, 0 or 1");
    if (result != 1)
        require(fromFile.equalsSentinel(fuzz::kSentinelA), "curves written on a failed read");

    const reference::Outcome model = reference::read(data, size, length);
    require(model.result == result, "result differs from the model of the format");
    if (result == 1)
        require(fromFile.red == model.curves[0] && fromFile.green == model.curves[1] &&
                    fromFile.blue == model.curves[2],
                "curves differ from the model of the format");

    Curves again(length, fuzz::kSentinelB);
    require(loadFile(path, again) == result, "the same file gave two results");
    if (result == 1)
        require(again == fromFile, "curves depend on what the arrays held before");
    else
        require(again.equalsSentinel(fuzz::kSentinelB), "curves written on a failed read");

    Curves fromMemory(length, fuzz::kSentinelA);
    const int memoryResult = loadProfileGammaTable(data, size, fromMemory.red.data(), fromMemory.green.data(),
                                                   fromMemory.blue.data(), length);
    require(memoryResult == result, "file and memory forms disagree on the result");
    require(fromMemory == fromFile, "file and memory forms disagree on the curves");
    return 0;
}
