#pragma once

#include <memory>

namespace larkspan {

class BibliographyService;
class CitationUsageService;
class CompilePresetService;
class ContinuityService;
class CrashService;
class EditService;
class EntityService;
class HelpContentService;
class ImageService;
class IndexService;
class LanguageToolServerManager;
class ManuscriptHealthService;
class ManuscriptService;
class NodeReferenceService;
class QueryService;
class RestorePointService;
class RevisionRoundService;
class SampleManuscriptService;
class SettingsService;
class StructureService;
class StyleCheckService;
class TimelineService;
class WritingSessionService;

// The window-wide services the main window builds over its one handler and
// hands to its controllers. The services of the open book are its session's
// (OpenManuscript::session).
struct WindowServices {
    WindowServices(ManuscriptService &manuscripts, CrashService *crashes, LanguageToolServerManager *grammarServer);
    ~WindowServices();
    WindowServices(const WindowServices &) = delete;
    WindowServices &operator=(const WindowServices &) = delete;

    ManuscriptService &manuscripts;
    // Optional: a window may run without crash capture or a grammar server.
    CrashService *crashes = nullptr;
    LanguageToolServerManager *grammarServer = nullptr;

    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<QueryService> query;
    std::unique_ptr<EditService> edit;
    std::unique_ptr<StructureService> structure;
    std::unique_ptr<RestorePointService> restorePoints;
    std::unique_ptr<EntityService> entities;
    std::unique_ptr<WritingSessionService> writingSessions;
    std::unique_ptr<TimelineService> timeline;
    std::unique_ptr<NodeReferenceService> references;
    std::unique_ptr<BibliographyService> bibliography;
    std::unique_ptr<CitationUsageService> citationUsage;
    std::unique_ptr<ImageService> images;
    std::unique_ptr<CompilePresetService> compilePresets;
    std::unique_ptr<HelpContentService> helpContent;
    std::unique_ptr<SampleManuscriptService> samples;
    std::unique_ptr<RevisionRoundService> revisionRounds;
    // Kept across checks: the writing coach and the report read its last findings.
    std::unique_ptr<StyleCheckService> styleCheck;
    std::unique_ptr<ContinuityService> continuity;
    std::unique_ptr<ManuscriptHealthService> health;
    std::unique_ptr<IndexService> index;
};

} // namespace larkspan
