// Aux data items: the variable lists of compiled foreach/lmap loops ('F',
// 'N'), the jump tables of compiled switch commands ('J') and the variable
// lists of compiled dict update commands ('D').

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "tcl/types.h"
#include "writer/writer.h"

namespace pendrax {

// Count, then per item its letter and body.
int WriteAuxArray(Tcl_Interp* interp, ImageWriter* writer, const ByteCode* unit) {
    const tcl::Running& t = tcl::running;
    WriteIntToken(writer, unit->numAuxDataItems);
    WriteLineEnd(writer);
    for (int i = 0; i < unit->numAuxDataItems; ++i) {
        const AuxData* aux = &unit->auxDataArrayPtr[i];
        if (aux->type == t.foreachAuxType) {
            WriteLetter(writer, kAuxForeach);
            WriteForeachAux(writer, static_cast<const ForeachInfo*>(aux->clientData), true);
        } else if (aux->type == t.newForeachAuxType && t.newForeachAuxType) {
            WriteLetter(writer, kAuxNewForeach);
            WriteForeachAux(writer, static_cast<const ForeachInfo*>(aux->clientData), false);
        } else if (aux->type == t.jumpTableAuxType) {
            WriteLetter(writer, kAuxJumpTable);
            WriteJumpTableAux(writer, static_cast<const JumptableInfo*>(aux->clientData));
        } else if (aux->type == t.dictUpdateAuxType && t.dictUpdateAuxType) {
            WriteLetter(writer, kAuxDictUpdate);
            WriteDictUpdateAux(writer, static_cast<const DictUpdateInfo*>(aux->clientData));
        } else {
            Tcl_AppendResult(interp, "cannot write aux data of type \"",
                             aux->type ? aux->type->name : "(none)", "\"", nullptr);
            return 1;
        }
        WriteLineEnd(writer);
    }
    return 0;
}

// numLists, firstValueTemp, loopCtTemp, then per list numVars and indexes.
// Tcl 8.6 never sets firstValueTemp of a "NewForeachInfo" (its loops keep
// the lists on the stack), so that field is written as 0.
void WriteForeachAux(ImageWriter* writer, const ForeachInfo* info, bool firstValueTempSet) {
    WriteIntToken(writer, info->numLists);
    WriteIntToken(writer, firstValueTempSet ? info->firstValueTemp : 0);
    WriteIntToken(writer, info->loopCtTemp);
    for (int i = 0; i < info->numLists; ++i) {
        const ForeachVarList* list = info->varLists[i];
        WriteIntToken(writer, list->numVars);
        for (int k = 0; k < list->numVars; ++k) WriteIntToken(writer, list->varIndexes[k]);
    }
}

// Entry count, then per entry the jump offset and the key as a packed
// text. Entries are written in key order, so the image does not depend on
// the order of the hash table.
void WriteJumpTableAux(ImageWriter* writer, const JumptableInfo* table) {
    std::vector<std::pair<const char*, long>> entries;
    Tcl_HashSearch search;
    auto* hash = const_cast<Tcl_HashTable*>(&table->hashTable);
    for (Tcl_HashEntry* e = Tcl_FirstHashEntry(hash, &search); e; e = Tcl_NextHashEntry(&search)) {
        entries.emplace_back(static_cast<const char*>(Tcl_GetHashKey(hash, e)),
                             static_cast<long>(PTR2INT(Tcl_GetHashValue(e))));
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.first, b.first) < 0; });
    WriteIntToken(writer, static_cast<long>(entries.size()));
    for (const auto& entry : entries) {
        WriteLineEnd(writer);
        WriteIntToken(writer, entry.second);
        WritePackedText(writer, entry.first, static_cast<int>(std::strlen(entry.first)));
    }
}

// length, then that many variable indexes.
void WriteDictUpdateAux(ImageWriter* writer, const DictUpdateInfo* info) {
    WriteIntToken(writer, info->length);
    for (int i = 0; i < info->length; ++i) WriteIntToken(writer, info->varIndices[i]);
}

}  // namespace pendrax
