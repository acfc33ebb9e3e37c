/*
 * Turns a set of in-memory program tables into the bytes of a program file and back. Writing first
 * lays out the tables to fix each offset, then fills one buffer; it checks nothing, so the caller
 * must supply consistent tables. Reading goes from the outside in: the header, then the table
 * bounds, then the copying of records, and last the names and slot numbers inside them. Each stage
 * relies on the one before it, so the checks can't be reordered freely.
 */
#include "program_image.h"

#include <cstdio>

std::vector<uint8_t> ProgramImage_Write(const ProgramImage &image)
{
    program_header_t h{};
    h.version = PROG_VERSION;
    h.header_check = PROG_HEADER_CHECK;
    int32_t at = PROGRAM_HEADER_SIZE;
    // Captures `at` by reference, so each call starts where the last one ended and the order of
    // the calls is the file layout. For example, 3 globals placed at 100 move `at` to 112, where
    // the strings then begin.
    auto place = [&at](int32_t *ofs, int32_t *num, size_t count, int size) {
        *ofs = at;
        *num = int32_t(count);
        at += int32_t(count) * size;
    };
    place(&h.ofs_statements, &h.num_statements, image.statements.size(), PROGRAM_STATEMENT_SIZE);
    place(&h.ofs_globaldefs, &h.num_globaldefs, image.globaldefs.size(), PROGRAM_DEF_SIZE);
    place(&h.ofs_fielddefs, &h.num_fielddefs, image.fielddefs.size(), PROGRAM_DEF_SIZE);
    place(&h.ofs_functions, &h.num_functions, image.functions.size(), PROGRAM_FUNCTION_SIZE);
    place(&h.ofs_globals, &h.num_globals, image.globals.size(), 4);
    place(&h.ofs_strings, &h.num_strings, image.strings.size(), 1);
    h.field_count = image.field_count;

    // By now `at` has passed the last table, so it is the full file size. The buffer is never
    // resized, so the writes below rely on the offsets in `h` matching the image.
    std::vector<uint8_t> out(size_t(at), 0);
    ProgramHeader_Write(out.data(), h);
    for (size_t i = 0; i < image.statements.size(); i++)
        ProgramStatement_Write(&out[h.ofs_statements + i * PROGRAM_STATEMENT_SIZE],
                               image.statements[i]);
    for (size_t i = 0; i < image.globaldefs.size(); i++)
        ProgramDef_Write(&out[h.ofs_globaldefs + i * PROGRAM_DEF_SIZE], image.globaldefs[i]);
    for (size_t i = 0; i < image.fielddefs.size(); i++)
        ProgramDef_Write(&out[h.ofs_fielddefs + i * PROGRAM_DEF_SIZE], image.fielddefs[i]);
    for (size_t i = 0; i < image.functions.size(); i++)
        ProgramFunction_Write(&out[h.ofs_functions + i * PROGRAM_FUNCTION_SIZE],
                              image.functions[i]);
    for (size_t i = 0; i < image.globals.size(); i++)
        WriteU32(&out[h.ofs_globals + i * 4], image.globals[i]);
    for (size_t i = 0; i < image.strings.size(); i++)
        out[h.ofs_strings + i] = uint8_t(image.strings[i]);
    return out;
}

const char *ProgramImage_String(const ProgramImage &image, int32_t n)
{
    // The negative test must come before the cast, which would turn -1 into a huge index. An empty
    // string area gives nullptr for any n. The pointer returned points into the image's own
    // vector, so it lasts only while that storage is left alone.
    if (n < 0 || size_t(n) >= image.strings.size()) return nullptr;
    return &image.strings[size_t(n)];
}

namespace
{

std::string Format(const char *fmt, long a, long b = 0)
{
    // Longer text is cut to 159 characters and a NUL. A format with one placeholder simply ignores
    // `b`.
    char text[160];
    std::snprintf(text, sizeof(text), fmt, a, b);
    return text;
}

// A table of `num` records of `size` bytes at `ofs` must lie inside the file.
bool TableFits(int32_t ofs, int32_t num, int size, size_t file_size)
{
    // Negative values must go before the unsigned casts below, where they would become huge and
    // could wrap the sum.
    if (ofs < 0 || num < 0) return false;
    // The sum is done in 64 bits because 32 could wrap: 1073741824 records of 4 bytes at offset
    // 100 would come out as 100 and seem to fit. A table ending exactly at the end of the file is
    // accepted.
    return uint64_t(ofs) + uint64_t(num) * uint64_t(size) <= file_size;
}

// `slots` is the size of the space the definitions point into, and `what` only words the error.
// Stops at the first bad definition.
bool CheckDefs(const ProgramImage &image, const std::vector<program_def_t> &defs, const char *what,
               size_t slots, std::string *error)
{
    for (size_t i = 0; i < defs.size(); i++) {
        const program_def_t &d = defs[i];
        if (!ProgramImage_String(image, d.name)) {
            *error =
                std::string(what) + Format(" definition %ld has a bad name %ld", long(i), d.name);
            return false;
        }
        // Bits outside the mask are not part of the type and must be dropped before the size
        // lookup.
        int type = d.type & DEF_TYPE_MASK;
        // `end` is one past the last slot used, so it may equal `slots`. With 10 slots, a one-slot
        // value at 9 passes, while a three-slot value at 9 ends at 12 and fails.
        size_t end = size_t(d.ofs) + size_t(ProgramTypeSize(type));
        if (end > slots) {
            *error = std::string(what) +
                     Format(" definition %ld lies outside the slots (offset %ld)", long(i), d.ofs);
            return false;
        }
    }
    return true;
}

} // namespace

// Clears *image first, so nothing from an earlier read remains. A failure in the later checks
// leaves the tables already loaded in it, so use the image only when this returns true.
bool ProgramImage_Read(const std::vector<uint8_t> &bytes, ProgramImage *image, std::string *error)
{
    *image = ProgramImage{};
    // Must precede the header read, which takes a bare pointer and is given no length.
    if (bytes.size() < size_t(PROGRAM_HEADER_SIZE)) {
        *error = Format("file too short for a program header (%ld bytes)", long(bytes.size()));
        return false;
    }
    program_header_t h;
    ProgramHeader_Read(bytes.data(), &h);
    if (h.version != PROG_VERSION) {
        *error = Format("wrong version number (%ld should be %ld)", h.version, PROG_VERSION);
        return false;
    }
    if (h.header_check != PROG_HEADER_CHECK) {
        *error =
            Format("wrong header check (%ld should be %ld)", h.header_check, PROG_HEADER_CHECK);
        return false;
    }
    // Offsets come from the header, so the tables may stand in any order in the file. The order
    // here only decides which bad table is reported first.
    struct {
        const char *name;
        int32_t ofs, num;
        int size;
    } tables[] = {
        {"statements", h.ofs_statements, h.num_statements, PROGRAM_STATEMENT_SIZE},
        {"global definitions", h.ofs_globaldefs, h.num_globaldefs, PROGRAM_DEF_SIZE},
        {"field definitions", h.ofs_fielddefs, h.num_fielddefs, PROGRAM_DEF_SIZE},
        {"functions", h.ofs_functions, h.num_functions, PROGRAM_FUNCTION_SIZE},
        {"strings", h.ofs_strings, h.num_strings, 1},
        {"globals", h.ofs_globals, h.num_globals, 4},
    };
    for (const auto &t : tables) {
        if (!TableFits(t.ofs, t.num, t.size, bytes.size())) {
            *error = std::string("the ") + t.name +
                     Format(" (offset %ld, count %ld) lie outside the file", t.ofs, t.num);
            return false;
        }
    }
    // No table backs this count, so it gets its own range check; 65535 is the largest value
    // accepted.
    if (h.field_count < 0 || h.field_count > 0xffff) {
        *error = Format("bad field count %ld", h.field_count);
        return false;
    }
    // The loops below read through this raw pointer with no further bounds checks, relying on the
    // table checks above.
    const uint8_t *p = bytes.data();
    for (int32_t i = 0; i < h.num_statements; i++)
        image->statements.push_back(
            ProgramStatement_Read(p + h.ofs_statements + i * PROGRAM_STATEMENT_SIZE));
    for (int32_t i = 0; i < h.num_globaldefs; i++)
        image->globaldefs.push_back(ProgramDef_Read(p + h.ofs_globaldefs + i * PROGRAM_DEF_SIZE));
    for (int32_t i = 0; i < h.num_fielddefs; i++)
        image->fielddefs.push_back(ProgramDef_Read(p + h.ofs_fielddefs + i * PROGRAM_DEF_SIZE));
    for (int32_t i = 0; i < h.num_functions; i++)
        image->functions.push_back(
            ProgramFunction_Read(p + h.ofs_functions + i * PROGRAM_FUNCTION_SIZE));
    image->strings.assign(p + h.ofs_strings, p + h.ofs_strings + h.num_strings);
    for (int32_t i = 0; i < h.num_globals; i++)
        image->globals.push_back(ReadU32(p + h.ofs_globals + i * 4));
    image->field_count = h.field_count;

    // Every text must end inside the area, so that reading a name never runs off it.
    if (!image->strings.empty() && image->strings.back() != '\0') {
        *error = "the string area does not end with a NUL";
        return false;
    }
    // Global definitions are measured against the globals loaded, field definitions against the
    // header's field count. The || stops at the first failure, which keeps its error message.
    if (!CheckDefs(*image, image->globaldefs, "global", image->globals.size(), error) ||
        !CheckDefs(*image, image->fielddefs, "field", size_t(h.field_count), error))
        return false;
    for (size_t i = 0; i < image->functions.size(); i++) {
        const program_function_t &f = image->functions[i];
        if (!ProgramImage_String(*image, f.name) || !ProgramImage_String(*image, f.file)) {
            *error = Format("function %ld has a bad name or file name", long(i));
            return false;
        }
        // first_statement has only an upper bound here, so negative numbers pass. The locals must
        // end within the globals, and the sum is widened to 64 bits so that two large values can't
        // overflow.
        if (f.first_statement >= h.num_statements || f.num_parms < 0 || f.num_parms > MAX_PARMS ||
            f.parm_start < 0 || f.locals < 0 ||
            int64_t(f.parm_start) + f.locals > int64_t(image->globals.size())) {
            *error = Format("function %ld has bad statement, parameter or local numbers", long(i));
            return false;
        }
    }
    return true;
}
