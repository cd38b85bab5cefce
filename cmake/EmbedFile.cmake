# Writes a C++ file that holds the bytes of a source file as a character
# array (ended by a zero), so that a program carries a page or a text of the
# repository without reading it at run time:
#   cmake -DINPUT=page.html -DOUTPUT=page.inc -DNAME=kPage -P EmbedFile.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']+',){24})" "\\1\n" bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new" "// The bytes of ${source}, written by cmake/EmbedFile.cmake.\nconstexpr char ${NAME}[] = {\n${bytes}'\\0'};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
