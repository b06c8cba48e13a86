// Aux data items: the variable lists of compiled foreach/lmap loops, the
// jump tables of compiled switch commands and the variable lists of
// compiled dict update commands, rebuilt as Tcl's own records and handed to
// Tcl's own aux-data types, which free them with the unit.

#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

// A count of items that each take at least one character of the text must
// not exceed what is left; checked before anything is allocated for them.
int CheckCountFits(Tcl_Interp* interp, const UnitReader* reader, int count) {
    if (count > reader->end - reader->cursor) {
        AppendPremature(interp);
        return 1;
    }
    return 0;
}

// A record of `size` bytes for the count read at `at` must be one Tcl's
// allocator can take; a size past that would be cut short when passed on.
int CheckRecordSize(Tcl_Interp* interp, const UnitReader* reader, const char* at, const char* what,
                    size_t size) {
    if (size > tcl::kMaxAllocation) {
        Tcl_AppendResult(interp, what, " too large", nullptr);
        AppendNearTextAt(interp, SkipTokenSpace(at, reader->end), reader->end);
        return 1;
    }
    return 0;
}

int ReadVarIndexes(Tcl_Interp* interp, UnitReader* reader, int count, tcl::VarIndex* dst) {
    for (int i = 0; i < count; ++i) {
        if (ReadIntToken(interp, reader, &dst[i]) != 0) return 1;
    }
    return 0;
}

void FreeForeachRecord(ForeachInfo* info) {
    for (int i = 0; i < info->numLists; ++i) Tcl_Free(reinterpret_cast<char*>(info->varLists[i]));
    Tcl_Free(reinterpret_cast<char*>(info));
}

}  // namespace

int ReadAuxArray(Tcl_Interp* interp, int expected, UnitReader* reader, AuxData* dst, int capacity) {
    static constexpr CountMessages kMessages = {"inconsistent aux data array size",
                                                "aux data array too big for storage", true};
    int count;
    if (ReadArrayCount(interp, reader, expected, capacity, kMessages, &count) != 0) return 1;
    for (int i = 0; i < count; ++i) {
        if (CheckLimitsAt(interp, i) != 0) return 1;
        reader->cursor = SkipTokenSpace(reader->cursor, reader->end);
        if (reader->cursor == reader->end) {
            AppendPremature(interp);
            return 1;
        }
        char letter = *reader->cursor++;
        int status;
        if (letter == kAuxForeach) {
            status = ReadForeachAux(interp, reader, &dst[i], tcl::running.foreachAuxType);
        } else if (letter == kAuxJumpTable) {
            status = ReadJumpTableAux(interp, reader, &dst[i]);
        } else if (letter == kAuxNewForeach && tcl::running.newForeachAuxType) {
            status = ReadForeachAux(interp, reader, &dst[i], tcl::running.newForeachAuxType);
        } else if (letter == kAuxDictUpdate && tcl::running.dictUpdateAuxType) {
            status = ReadDictUpdateAux(interp, reader, &dst[i]);
        } else {
            char text[2] = {letter, '\0'};
            Tcl_AppendResult(interp, "unknown aux data type: ", text, nullptr);
            AppendNearText(interp, reader);
            return 1;
        }
        if (status != 0) return 1;
    }
    return 0;
}

// "ForeachInfo" and "NewForeachInfo" share the record and the body:
// numLists, firstValueTemp, loopCtTemp, then per list numVars and indexes.
int ReadForeachAux(Tcl_Interp* interp, UnitReader* reader, AuxData* slot, const AuxDataType* type) {
    int numLists, firstValueTemp, loopCtTemp;
    const char* countAt = reader->cursor;
    if (ReadCountToken(interp, reader, "foreach list count", &numLists) ||
        ReadIntToken(interp, reader, &firstValueTemp) ||
        ReadIntToken(interp, reader, &loopCtTemp) || CheckCountFits(interp, reader, numLists) ||
        CheckRecordSize(interp, reader, countAt, "foreach list count",
                        tcl::ForeachInfoSize(numLists))) {
        return 1;
    }
    auto* info = reinterpret_cast<ForeachInfo*>(
        Tcl_Alloc(static_cast<unsigned>(tcl::ForeachInfoSize(numLists))));
    info->numLists = numLists;
    info->firstValueTemp = firstValueTemp;
    info->loopCtTemp = loopCtTemp;
    for (int i = 0; i <= numLists; ++i) info->varLists[i] = nullptr;
    for (int i = 0; i < numLists; ++i) {
        int numVars;
        const char* varsAt = reader->cursor;
        if (ReadCountToken(interp, reader, "foreach variable count", &numVars) ||
            CheckCountFits(interp, reader, numVars) ||
            CheckRecordSize(interp, reader, varsAt, "foreach variable count",
                            tcl::ForeachVarListSize(numVars))) {
            FreeForeachRecord(info);
            return 1;
        }
        auto* list = reinterpret_cast<ForeachVarList*>(
            Tcl_Alloc(static_cast<unsigned>(tcl::ForeachVarListSize(numVars))));
        info->varLists[i] = list;
        list->numVars = numVars;
        if (ReadVarIndexes(interp, reader, numVars, list->varIndexes) != 0) {
            FreeForeachRecord(info);
            return 1;
        }
    }
    slot->type = type;
    slot->clientData = info;
    return 0;
}

int ReadJumpTableAux(Tcl_Interp* interp, UnitReader* reader, AuxData* slot) {
    int numEntries;
    if (ReadCountToken(interp, reader, "jump table entry count", &numEntries) != 0) return 1;
    auto* table = reinterpret_cast<JumptableInfo*>(Tcl_Alloc(sizeof(JumptableInfo)));
    Tcl_InitHashTable(&table->hashTable, TCL_STRING_KEYS);
    for (int i = 0; i < numEntries; ++i) {
        int offset;
        char* key;
        int keyLength;
        if (ReadIntToken(interp, reader, &offset) ||
            ReadPackedText(interp, reader, 1, &key, &keyLength)) {
            // Entries map keys to offsets and own nothing else.
            Tcl_DeleteHashTable(&table->hashTable);
            Tcl_Free(reinterpret_cast<char*>(table));
            return 1;
        }
        int isNew;
        Tcl_HashEntry* entry = Tcl_CreateHashEntry(&table->hashTable, key, &isNew);
        Tcl_Free(key);
        Tcl_SetHashValue(entry, INT2PTR(offset));
    }
    slot->type = tcl::running.jumpTableAuxType;
    slot->clientData = table;
    return 0;
}

// "DictUpdateInfo": length, then that many variable indexes, in one block of
// exactly the size Tcl's own procedures for the type use.
int ReadDictUpdateAux(Tcl_Interp* interp, UnitReader* reader, AuxData* slot) {
    int length;
    const char* countAt = reader->cursor;
    if (ReadCountToken(interp, reader, "dict update variable count", &length) ||
        CheckCountFits(interp, reader, length) ||
        CheckRecordSize(interp, reader, countAt, "dict update variable count",
                        tcl::DictUpdateInfoSize(length))) {
        return 1;
    }
    auto* info = reinterpret_cast<DictUpdateInfo*>(
        Tcl_Alloc(static_cast<unsigned>(tcl::DictUpdateInfoSize(length))));
    info->length = length;
    if (ReadVarIndexes(interp, reader, length, info->varIndices) != 0) {
        Tcl_Free(reinterpret_cast<char*>(info));
        return 1;
    }
    slot->type = tcl::running.dictUpdateAuxType;
    slot->clientData = info;
    return 0;
}

}  // namespace pendrax
