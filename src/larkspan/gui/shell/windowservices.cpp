/*
 * Ties together the lifetimes of the window's services. The unique pointers start empty and are
 * filled after construction; on destruction they go in reverse order of declaration, index first
 * and settings last, so a service should be declared after those it uses.
 */
#include "gui/shell/windowservices.h"

#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"
#include "services/analysis/continuityservice.h"
#include "services/analysis/stylecheckservice.h"
#include "services/analysis/manuscripthealthservice.h"
#include "services/app/helpcontentservice.h"
#include "services/compile/compilepresetservice.h"
#include "services/entities/entityservice.h"
#include "services/history/restorepointservice.h"
#include "services/history/revisionroundservice.h"
#include "services/images/imageservice.h"
#include "services/planning/timelineservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/samples/samplemanuscriptservice.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/indexservice.h"
#include "services/structure/nodereferenceservice.h"
#include "services/structure/structureservice.h"

namespace larkspan {

// Stores the reference and both pointers without taking ownership: the caller must keep these
// objects alive for as long as the struct is used, and either pointer may be null.
WindowServices::WindowServices(ManuscriptService &manuscripts, CrashService *crashes,
                               LanguageToolServerManager *grammarServer)
    : manuscripts(manuscripts), crashes(crashes), grammarServer(grammarServer) {}

// Defined where every service is a complete type.
WindowServices::~WindowServices() = default;

} // namespace larkspan
