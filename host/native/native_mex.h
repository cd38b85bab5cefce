// A native implementation of the subset of the MEX C API that the gateways
// use. Arrays are plain column-major buffers owned by the caller; the error
// exit throws patchfield::native::HostError, which unwinds the call.
//
// Where a module could get the host wrong, this host behaves as Octave's does:
// sparse arrays hold only their stored values (Octave's compressed-column
// layout, at least one slot), cell and struct arrays report 8-byte elements
// whose data are the pointers to their members, mxGetScalar of a cell, struct
// or function handle ends the call with Octave's own text, and asking a
// function handle for its data or element size aborts, as Octave 7 does.
#pragma once

#include <cstddef>
#include <cstdint>

struct mxArray_tag;
typedef struct mxArray_tag mxArray;

typedef std::size_t mwSize;
typedef std::size_t mwIndex;
typedef unsigned char mxLogical;
typedef char mxChar;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

[[noreturn]] void mexErrMsgTxt(const char* text);

mxClassID mxGetClassID(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsChar(const mxArray* a);
bool mxIsSparse(const mxArray* a);
bool mxIsCell(const mxArray* a);
bool mxIsStruct(const mxArray* a);
bool mxIsUint8(const mxArray* a);
bool mxIsNumeric(const mxArray* a);  // the integer and floating-point classes
bool mxIsLogical(const mxArray* a);
void* mxGetData(const mxArray* a);
double* mxGetPr(const mxArray* a);
std::size_t mxGetM(const mxArray* a);
std::size_t mxGetN(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
const mwSize* mxGetDimensions(const mxArray* a);
std::size_t mxGetNumberOfElements(const mxArray* a);
std::size_t mxGetElementSize(const mxArray* a);
double mxGetScalar(const mxArray* a);
int mxGetString(const mxArray* a, char* buffer, mwSize length);
double mxGetNaN(void);

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID class_id, mxComplexity complexity);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID class_id,
                              mxComplexity complexity);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);
mxArray* mxCreateSparseLogicalMatrix(mwSize m, mwSize n, mwSize nzmax);
mwIndex* mxGetIr(const mxArray* a);
mwIndex* mxGetJc(const mxArray* a);
mwSize mxGetNzmax(const mxArray* a);
mxArray* mxCreateCellMatrix(mwSize m, mwSize n);
mxArray* mxGetCell(const mxArray* a, mwIndex index);
void mxSetCell(mxArray* a, mwIndex index, mxArray* value);
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** field_names);
int mxGetNumberOfFields(const mxArray* a);
mxArray* mxGetFieldByNumber(const mxArray* a, mwIndex index, int field);
void mxSetFieldByNumber(mxArray* a, mwIndex index, int field, mxArray* value);
// Fields by name; the struct owns what is set in it.
const char* mxGetFieldNameByNumber(const mxArray* a, int field);
int mxGetFieldNumber(const mxArray* a, const char* field_name);
mxArray* mxGetField(const mxArray* a, mwIndex index, const char* field_name);
void mxSetField(mxArray* a, mwIndex index, const char* field_name, mxArray* value);
void mxDestroyArray(mxArray* a);
void* mxMalloc(std::size_t bytes);
void mxFree(void* pointer);
void mxSetData(mxArray* a, void* data);
int mxSetDimensions(mxArray* a, const mwSize* dims, mwSize ndim);
