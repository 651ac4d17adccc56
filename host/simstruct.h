/*
 * The block record shared by the simulation host and the ombreluxa block.
 *
 * This is the one header both sides compile against. It is plain C (includable from C and
 * C++), standard layout, and holds no behaviour beyond the attribute-word helpers at the end.
 *
 * When the host calls what, always on the one thread from which it calls mexFunction:
 *   direct call (left-hand count >= 0)  binds the methods, mdlInitializeSizes, sizes vector
 *   101 mdlInitializeSampleTimes        after the sizes, before propagation
 *   120/121 complexity propagation      the host proposes, the block ties output to input
 *   111 mdlSetWorkWidths                once dimensions, frame status and complexity are settled
 *   117 mdlStart, 102 mdlInitializeConditions, then 104 mdlOutputs at every sample hit
 *   112 mdlCheckParameters, 118 mdlProcessParameters   when the user tunes NUM or DEN
 *   107 mdlTerminate                    last; releases what the block allocated
 *
 * Ownership: the host owns the record and everything reached from it (ports and signals,
 * work-vector storage, mdlInfo, both method tables, dialog arrays, ParamRec copies). The block
 * owns the name and data of each run-time parameter from registration to mdlTerminate.
 * Every integer is signed 32-bit unless its type says otherwise.
 */
#ifndef OMBRELUXA_HOST_SIMSTRUCT_H
#define OMBRELUXA_HOST_SIMSTRUCT_H

#include <stdbool.h>
#include <stdint.h>

#include "mex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimStruct SimStruct;

/* Data type identifiers shared with the host's size, zero and converter services. */
typedef int32_t DataTypeId;
enum {
    dataTypeDouble = 0,
    dataTypeSingle = 1,
    dataTypeInt8 = 2,
    dataTypeUint8 = 3,
    dataTypeInt16 = 4,
    dataTypeUint16 = 5,
    dataTypeInt32 = 6,
    dataTypeUint32 = 7,
    dataTypeBoolean = 8,
    dataTypeInvalid = -10
};

/* Entries of the sizes vector that the block reads or writes; the others keep what the host
 * (or the zero-filled stand-alone record) holds. */
enum SizesIndex {
    sizesNumOutputPorts = 2,   /* written through setNumOutputPortsFcn */
    sizesNumInputPorts = 3,    /* written through setNumInputPortsFcn */
    sizesCallPortIndex = 4,    /* host: port index of a port-level method call */
    sizesNumSampleTimes = 6,   /* mdlInitializeSizes: 1 */
    sizesNumSFcnParams = 7,    /* mdlInitializeSizes: 3 */
    sizesChecksums = 15,       /* host: four words, 15 to 18; returned as unsigned */
    sizesNumChecksums = 4,
    sizesVersion = 19,         /* direct call: 5200229 */
    sizesOptions = 23,         /* mdlInitializeSizes: 0x200002; direct call adds 0x2000 */
    sizesSizeFlags = 31,       /* bit 0 host: ports take DimsInfo; bit 1: a port count was set */
    sizesLength = 38
};

enum {
    sizeFlagDimsInfo = 1u,     /* entries 4 and 5 of the method table take DimsInfo */
    sizeFlagPortCountSet = 2u  /* a stand-alone record accepted a port count */
};

/* Dimension information; -1 means not yet decided. */
typedef struct DimsInfo {
    int32_t width;             /* elements, or -1 */
    int32_t numDims;           /* number of dimensions, or -1 */
    const int32_t* dims;       /* numDims sizes, or null; owned by whoever made the record */
} DimsInfo;

typedef struct InputPort {
    int32_t width;             /* elements of the signal; set by the host's propagation */
    int32_t directFeedThrough; /* 1: mdlOutputs reads this input; set by mdlInitializeSizes */
    int32_t complexity;        /* 1 complex, 0 real, -1 undecided; only 1 counts as complex */
    const void* signal;        /* host-owned doubles (pairs when complex); valid during mdlOutputs */
    uint32_t attributes;       /* bit fields, see the inputPort helpers below */
    const int32_t* dims;       /* host-owned: rows, then columns, ... */
    int32_t numDims;           /* number of entries in dims */
} InputPort;

typedef struct OutputPort {
    int32_t complexity;        /* 1 complex, 0 real, -1 undecided */
    void* signal;              /* host-owned, laid out like the input; may be the input's memory */
    uint32_t attributes;       /* bit fields, see the outputPort helpers below */
} OutputPort;

typedef struct DWork {
    int32_t width;             /* slots; set by mdlSetWorkWidths */
    int32_t complexity;        /* 1: pairs of doubles (re, im); otherwise the host's value (real) */
    void* data;                /* host-owned storage of width slots; valid from mdlStart to mdlTerminate */
    const char* name;          /* constant text, never copied ("DelayBuf") */
    int32_t usedAs;            /* role for the host; 1 = discrete state */
} DWork;

/* A run-time parameter as the block describes it to the host. The host copies the record and
 * its index list during registration; name and data stay the block's until mdlTerminate. */
typedef struct ParamRec {
    char* name;                   /* block-owned duplicate of the name, or null */
    int32_t numDims;              /* dimensions of the registered dialog array */
    const int32_t* dims;          /* the dialog array's own dimension vector, never copied by the block */
    DataTypeId dataTypeId;        /* type of the elements in data */
    bool isComplex;               /* data holds (re, im) pairs */
    void* data;                   /* block-owned persistent flat buffer, or null for an empty array */
    uint32_t reservedWord;        /* 0 */
    int32_t numDlgParamIndices;   /* dialog parameters this one is based on; 1 in this block */
    int32_t* dlgParamIndices;     /* the list; the host keeps its own copy */
    uint32_t notTunable;          /* 0 or 1 */
    bool reservedFlag;            /* 0 */
} ParamRec;

/* Converter between data types, as handed out by the host's lookup. It fills dst with count
 * elements of dstType converted one by one from count elements of srcType at src. */
typedef struct DataTypeAccess DataTypeAccess;
typedef int32_t (*DataTypeConverterFcn)(DataTypeAccess* access, const char* path, DataTypeId dstType,
                                        DataTypeId srcType, int32_t count, const void* src,
                                        int32_t options, void* dst);
typedef DataTypeConverterFcn (*GetConverterFcn)(void* converterContext, const char* path, DataTypeId dstType);

/* The host's data-type access object. The block uses two fields; the host's own lie between
 * and after them. */
struct DataTypeAccess {
    void* converterContext;        /* host's; handed back to getConverterFcn */
    void* hostReserved[3];         /* host's */
    GetConverterFcn getConverterFcn; /* host's lookup; may return null */
    void* hostReservedTail[3];     /* host's */
};

/* The model-info record. */
typedef struct ModelInfo {
    int32_t simMode;               /* 1: the record serves only to learn the sizes */
    const DimsInfo* callArgPtr;    /* argument of a dimension-info method call; valid for that call */
    int32_t (*runTimeParamFcn)(SimStruct* S, int32_t action, int32_t value, ParamRec* rec);
                                   /* host registry: action 0 sets the count, 1 stores a record */
    int32_t callArgInt;            /* argument of a port-level call: width, type, complexity, frame data */
    int32_t (*setInputPortDimsFcn)(SimStruct* S, int32_t port, const DimsInfo* info);  /* may be null */
    int32_t (*setOutputPortDimsFcn)(SimStruct* S, int32_t port, const DimsInfo* info); /* may be null */
    DataTypeAccess* dataTypeAccess; /* host's converter lookup, or null */
    double callArgReal1;           /* sample period of a port sample-time call */
    double callArgReal2;           /* offset of a port sample-time call */
} ModelInfo;

/* Port methods of entries 4 and 5 take a width while sizeFlags bit 0 is clear, else DimsInfo. */
typedef union PortDimsMethod {
    void (*width)(SimStruct* S, int32_t port, int32_t width);
    void (*dimsInfo)(SimStruct* S, int32_t port, const DimsInfo* info);
} PortDimsMethod;

typedef void (*UnusedMethod)(void);

/* The 24-entry method table, entry 1 first. Null entries are absent. */
typedef struct MethodTable {
    void (*mdlInitializeSizes)(SimStruct* S);                                     /* 1 */
    UnusedMethod entry2;                                                          /* 2 */
    UnusedMethod entry3;                                                          /* 3 */
    PortDimsMethod mdlSetInputPortDims;                                           /* 4 */
    PortDimsMethod mdlSetOutputPortDims;                                          /* 5 */
    void (*mdlSetInputPortDataType)(SimStruct* S, int32_t port, DataTypeId type);  /* 6 */
    void (*mdlSetOutputPortDataType)(SimStruct* S, int32_t port, DataTypeId type); /* 7 */
    void (*mdlInitializeSampleTimes)(SimStruct* S);                               /* 8 */
    void (*mdlSetInputPortSampleTime)(SimStruct* S, int32_t port, double period, double offset);  /* 9 */
    void (*mdlSetOutputPortSampleTime)(SimStruct* S, int32_t port, double period, double offset); /* 10 */
    void (*mdlSetWorkWidths)(SimStruct* S);                                       /* 11 */
    UnusedMethod entry12;                                                         /* 12 */
    void (*mdlInitializeConditions)(SimStruct* S);                                /* 13 */
    void (*mdlStart)(SimStruct* S);                                               /* 14 */
    void (*mdlCheckParameters)(SimStruct* S);                                     /* 15 */
    void (*mdlProcessParameters)(SimStruct* S);                                   /* 16 */
    void (*mdlGetTimeOfNextVarHit)(SimStruct* S);                                 /* 17 */
    void (*mdlOutputs)(SimStruct* S, int32_t tid);                                /* 18 */
    UnusedMethod entry19;                                                         /* 19 */
    UnusedMethod entry20;                                                         /* 20 */
    void (*mdlZeroCrossings)(SimStruct* S);                                       /* 21 */
    void (*mdlTerminate)(SimStruct* S);                                           /* 22 */
    void (*mdlSetInputPortComplexSignal)(SimStruct* S, int32_t port, int32_t complexity);  /* 23 */
    void (*mdlSetOutputPortComplexSignal)(SimStruct* S, int32_t port, int32_t complexity); /* 24 */
} MethodTable;

/* The extension method table; the block never fills it. */
typedef struct ExtMethodTable {
    UnusedMethod entry1;                                                          /* 1 */
    UnusedMethod entry2;                                                          /* 2 */
    void (*mdlSetInputPortFrameData)(SimStruct* S, int32_t port, int32_t frameData); /* 3 */
    UnusedMethod entry4;                                                          /* 4 */
    void (*mdlSetDefaultPortDimensionInfo)(SimStruct* S);                         /* 5 */
    void (*mdlSetDefaultPortDataTypes)(SimStruct* S);                             /* 6 */
    void (*mdlSetDefaultPortComplexSignals)(SimStruct* S);                        /* 7 */
} ExtMethodTable;

struct SimStruct {
    const char* modelName;         /* host's: the module's file name; compared with "ombreluxa" */
    const char* path;              /* host's: the block's path, handed to the converter lookup */
    SimStruct* root;               /* the record carrying errorStatus; a stand-alone record is its own */
    const char* errorStatus;       /* null, or a constant message text with static lifetime */

    int32_t sizes[sizesLength];    /* see SizesIndex */

    int32_t (*setNumInputPortsFcn)(void* arg, int32_t count);  /* always present */
    void* setNumInputPortsArg;
    int32_t (*setNumOutputPortsFcn)(void* arg, int32_t count); /* always present */
    void* setNumOutputPortsArg;

    InputPort* inputPorts;         /* host's (or the stand-alone record's), sizes[3] records */
    OutputPort* outputPorts;       /* host's (or the stand-alone record's), sizes[2] records */
    int32_t numDlgParams;          /* dialog parameters supplied */
    const mxArray** dlgParams;     /* host's array of arrays: NUM, DEN, IC; entries may be replaced on tuning */
    uint32_t* dlgParamAttribs;     /* one word per dialog parameter: bit 0 not tunable, bit 1 tunable */
    int32_t numRunTimeParams;      /* slots the host holds for the block */
    ParamRec** runTimeParams;      /* host's copies, by index; a null slot is not registered */

    ExtMethodTable* extMethods;    /* host's; every host record has one */
    DWork* dWork;                  /* host's work vectors; the block's one is DelayBuf */
    ModelInfo* mdlInfo;            /* host's */
    void* dataTypeObj;             /* first argument of the two data-type services */
    int32_t (*getDataTypeSizeFcn)(void* dataTypeObj, DataTypeId type);       /* bytes, or -1; may be null */
    const void* (*getDataTypeZeroFcn)(void* dataTypeObj, DataTypeId type);  /* one zero element; may be null */
    int32_t (*setNumDWorkFcn)(SimStruct* S, int32_t count);                 /* may be null */
    double* sampleTimes;           /* host's, one per sample time */
    double* offsetTimes;           /* host's, one per sample time */

    MethodTable methods;           /* filled by the direct call's binding, and by the host */

    void* hostData;                /* the host's own; the block never reads or writes it */
};

/* Attribute words. Each helper sets or reads one field and leaves every other bit as it was.
 * Signed 2-bit fields store -1 as both bits set and read it back as -1. */
static inline uint32_t bitFieldSet(uint32_t word, unsigned shift, unsigned bits, int32_t value)
{
    const uint32_t mask = ((1u << bits) - 1u) << shift;
    return (word & ~mask) | (((uint32_t)value << shift) & mask);
}

static inline uint32_t bitFieldGet(uint32_t word, unsigned shift, unsigned bits)
{
    return (word >> shift) & ((1u << bits) - 1u);
}

static inline int32_t bitFieldGetSigned(uint32_t word, unsigned shift, unsigned bits)
{
    const uint32_t raw = bitFieldGet(word, shift, bits);
    const uint32_t sign = 1u << (bits - 1u);
    return (raw & sign) ? (int32_t)raw - (int32_t)(1u << bits) : (int32_t)raw;
}

/* InputPort attributes: bit 0 overWritable, bits 1-2 reuseOption (unsigned),
 * bits 3-4 frameData (signed: 1 frame, 0 sample, -1 undecided), bit 5 contiguous. */
static inline void inputPortSetOverWritable(InputPort* p, int32_t v) { p->attributes = bitFieldSet(p->attributes, 0, 1, v); }
static inline void inputPortSetReuseOption(InputPort* p, int32_t v) { p->attributes = bitFieldSet(p->attributes, 1, 2, v); }
static inline void inputPortSetFrameData(InputPort* p, int32_t v) { p->attributes = bitFieldSet(p->attributes, 3, 2, v); }
static inline void inputPortSetContiguous(InputPort* p, int32_t v) { p->attributes = bitFieldSet(p->attributes, 5, 1, v); }
static inline int32_t inputPortGetOverWritable(const InputPort* p) { return (int32_t)bitFieldGet(p->attributes, 0, 1); }
static inline int32_t inputPortGetReuseOption(const InputPort* p) { return (int32_t)bitFieldGet(p->attributes, 1, 2); }
static inline int32_t inputPortGetFrameData(const InputPort* p) { return bitFieldGetSigned(p->attributes, 3, 2); }
static inline int32_t inputPortGetContiguous(const InputPort* p) { return (int32_t)bitFieldGet(p->attributes, 5, 1); }

/* OutputPort attributes: bits 0-1 reuseOption (unsigned), bits 2-3 frameData (signed). */
static inline void outputPortSetReuseOption(OutputPort* p, int32_t v) { p->attributes = bitFieldSet(p->attributes, 0, 2, v); }
static inline void outputPortSetFrameData(OutputPort* p, int32_t v) { p->attributes = bitFieldSet(p->attributes, 2, 2, v); }
static inline int32_t outputPortGetReuseOption(const OutputPort* p) { return (int32_t)bitFieldGet(p->attributes, 0, 2); }
static inline int32_t outputPortGetFrameData(const OutputPort* p) { return bitFieldGetSigned(p->attributes, 2, 2); }

/* dlgParamAttribs bits */
enum { dlgParamNotTunable = 1u, dlgParamTunable = 2u };

/* Values the block and its host agree on. */
enum {
    simStructVersion = 5200229,    /* stamped by every direct call; tags a host-record carrier */
    blockOptions = 0x00200002,     /* assigned by mdlInitializeSizes */
    directCallOption = 0x2000      /* added by every direct call */
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OMBRELUXA_HOST_SIMSTRUCT_H */
