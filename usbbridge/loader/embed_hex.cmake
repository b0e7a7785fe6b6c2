# Writes a C++ source that holds Intel HEX files as text constants.
# cmake -DOUTPUT=file.cpp -DNAMES="kA;kB" -DINPUTS="a.ihx;b.ihx" -P embed_hex.cmake
set(content "// Generated from usbbridge/loader by embed_hex.cmake; do not edit.\n#include \"loader_images.hpp\"\n\nnamespace corax::usb {\n")
foreach(name input IN ZIP_LISTS NAMES INPUTS)
    file(READ ${input} text)
    string(APPEND content "extern const char ${name}[] = R\"HEX(${text})HEX\";\n")
endforeach()
string(APPEND content "}  // namespace corax::usb\n")
file(WRITE ${OUTPUT} "${content}")
