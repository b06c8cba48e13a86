/*
 * pendrax.h --
 *
 *	The C interface of the pendrax package: its entry points, its
 *	initialisation routine, its two commands and the "QuobexProcBody"
 *	object type, for other code loaded into the same process.
 */
#ifndef PENDRAX_H
#define PENDRAX_H

#include <tcl.h>

#if defined(_WIN32)
#define PENDRAX_EXPORT __declspec(dllexport)
#else
#define PENDRAX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct Proc;

/* Entry points called by Tcl's [load]. */
PENDRAX_EXPORT int Pendrax_Init(Tcl_Interp* interp);
PENDRAX_EXPORT int Pendrax_SafeInit(Tcl_Interp* interp);

/* Process set-up without creating commands: 0 on success, 1 on failure with
 * the reason in the interpreter result. */
PENDRAX_EXPORT int PendraxInit(Tcl_Interp* interp);
/* "pendrax": the package's name and the namespace of its commands. */
PENDRAX_EXPORT const char* PendraxGetPackageName(void);

/* [pendrax::bceval bytestream] and [pendrax::bcproc name args body]. */
PENDRAX_EXPORT int Pendrax_EvalObjCmd(ClientData clientData, Tcl_Interp* interp, int objc,
                                      Tcl_Obj* const objv[]);
PENDRAX_EXPORT int Pendrax_ProcObjCmd(ClientData clientData, Tcl_Interp* interp, int objc,
                                      Tcl_Obj* const objv[]);

/* The "QuobexProcBody" type: an object holding one count of a Proc. */
PENDRAX_EXPORT void ProcBodyRegisterTypes(void);
PENDRAX_EXPORT Tcl_Obj* ProcBodyNewObj(struct Proc* procPtr);
PENDRAX_EXPORT void ProcBodyCleanupProc(struct Proc* procPtr);

#ifdef __cplusplus
}
#endif

#endif /* PENDRAX_H */
