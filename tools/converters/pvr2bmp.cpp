// pvr2bmp.dll: decodes a PVR texture into a BMP picture.
#include <iostream>
#include <string>
#include <vector>

#include "pvr/converter.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    return veskar::pvr::RunConverter(veskar::pvr::PictureKind::Bmp, args, std::cout, std::cerr);
}
