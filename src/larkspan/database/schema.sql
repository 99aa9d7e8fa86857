-- Larkspan manuscript file layout.
-- Every table is written as CREATE TABLE IF NOT EXISTS <name> so that the
-- schema check can read the table list from this file. The installer strips
-- comments and splits on semicolons: semicolons only end statements, and no
-- literal or trigger body may hold one. No transaction statements here: the
-- callers run this file inside their own transaction and stamp the version.

-- Base tables: the node tree.

CREATE TABLE IF NOT EXISTS manuscript (
    id TEXT PRIMARY KEY,
    title TEXT,
    synopsis TEXT,
    content TEXT,
    author TEXT,
    created_at TEXT,
    updated_at TEXT
);

CREATE TABLE IF NOT EXISTS chapters (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL REFERENCES manuscript(id) ON DELETE CASCADE,
    title TEXT,
    description TEXT,
    content TEXT,
    position INTEGER,
    chapter_anchor TEXT NOT NULL DEFAULT 'normal',
    special_type TEXT
);
CREATE INDEX IF NOT EXISTS idx_chapters_manuscript ON chapters (manuscript_id, chapter_anchor, position);

CREATE TABLE IF NOT EXISTS scenes (
    id TEXT PRIMARY KEY,
    chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE CASCADE,
    title TEXT,
    description TEXT,
    content TEXT,
    position INTEGER
);
CREATE INDEX IF NOT EXISTS idx_scenes_chapter ON scenes (chapter_id, position);

CREATE TABLE IF NOT EXISTS sections (
    id TEXT PRIMARY KEY,
    scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE,
    title TEXT,
    description TEXT,
    content TEXT,
    position INTEGER
);
CREATE INDEX IF NOT EXISTS idx_sections_scene ON sections (scene_id, position);

-- Settings and the back-of-book index.

CREATE TABLE IF NOT EXISTS manuscript_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS index_terms (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    term TEXT NOT NULL,
    normalized_term TEXT NOT NULL,
    source_line INTEGER NOT NULL,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE,
    UNIQUE (manuscript_id, normalized_term)
);

CREATE TABLE IF NOT EXISTS index_hits (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    term_id TEXT NOT NULL,
    node_type TEXT NOT NULL,
    node_id TEXT NOT NULL,
    match_start INTEGER NOT NULL,
    match_end INTEGER NOT NULL,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE,
    FOREIGN KEY (term_id) REFERENCES index_terms(id) ON DELETE CASCADE,
    -- Leaf first: the hits a save moves, all in one leaf, share index pages.
    UNIQUE (node_type, node_id, match_start, match_end, term_id)
);

-- Story entities.

CREATE TABLE IF NOT EXISTS entities (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    primary_name TEXT NOT NULL,
    keywords TEXT NOT NULL DEFAULT '[]',
    description TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    introduction_node_id TEXT,
    introduction_node_type TEXT,
    exit_node_id TEXT,
    exit_node_type TEXT,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE,
    UNIQUE (manuscript_id, entity_type, primary_name)
);
CREATE INDEX IF NOT EXISTS idx_entities_manuscript_type ON entities (manuscript_id, entity_type);

CREATE TABLE IF NOT EXISTS character_profiles (
    entity_id TEXT PRIMARY KEY,
    character_class TEXT,
    age_life_stage TEXT,
    pronouns TEXT,
    story_role TEXT,
    key_relationships TEXT,
    affiliations TEXT,
    manifested_form TEXT,
    core_motivation TEXT,
    primary_conflict TEXT,
    traits_voice TEXT,
    status TEXT,
    FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS location_profiles (
    entity_id TEXT PRIMARY KEY,
    location_type TEXT,
    parent_location TEXT,
    era_time_period TEXT,
    atmosphere_mood TEXT,
    key_features TEXT,
    status TEXT,
    access TEXT,
    FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS item_profiles (
    entity_id TEXT PRIMARY KEY,
    item_category TEXT,
    origin_maker TEXT,
    current_holder TEXT,
    physical_description TEXT,
    properties_abilities TEXT,
    status TEXT,
    FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS organisation_profiles (
    entity_id TEXT PRIMARY KEY,
    organisation_type TEXT,
    leader_key_figure TEXT,
    goals_agenda TEXT,
    allegiances TEXT,
    rivals TEXT,
    territory_base TEXT,
    scale TEXT,
    status TEXT,
    FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS entity_variables (
    id TEXT PRIMARY KEY,
    entity_id TEXT NOT NULL,
    variable_key TEXT NOT NULL COLLATE NOCASE,
    variable_value TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE,
    UNIQUE (entity_id, variable_key)
);
CREATE INDEX IF NOT EXISTS idx_entity_variables_entity ON entity_variables (entity_id);

-- Compile presets.

CREATE TABLE IF NOT EXISTS compile_presets (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    preset_name TEXT NOT NULL,
    settings_json TEXT NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    is_builtin INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE,
    UNIQUE (manuscript_id, preset_name)
);
CREATE INDEX IF NOT EXISTS idx_compile_presets_manuscript ON compile_presets (manuscript_id);
CREATE INDEX IF NOT EXISTS idx_compile_presets_default ON compile_presets (manuscript_id, is_default) WHERE is_default = 1;

-- Per-node options.

CREATE TABLE IF NOT EXISTS scene_settings (
    id TEXT PRIMARY KEY,
    scene_id TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT,
    FOREIGN KEY (scene_id) REFERENCES scenes(id) ON DELETE CASCADE,
    UNIQUE (scene_id, key)
);
CREATE INDEX IF NOT EXISTS idx_scene_settings_scene ON scene_settings (scene_id);

CREATE TABLE IF NOT EXISTS chapter_settings (
    id TEXT PRIMARY KEY,
    chapter_id TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT,
    FOREIGN KEY (chapter_id) REFERENCES chapters(id) ON DELETE CASCADE,
    UNIQUE (chapter_id, key)
);
CREATE INDEX IF NOT EXISTS idx_chapter_settings_chapter ON chapter_settings (chapter_id);

-- Writing progress.

CREATE TABLE IF NOT EXISTS writing_sessions (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    session_date TEXT NOT NULL,
    start_count INTEGER NOT NULL DEFAULT 0,
    end_count INTEGER NOT NULL DEFAULT 0,
    delta INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_writing_sessions_manuscript ON writing_sessions (manuscript_id);
CREATE INDEX IF NOT EXISTS idx_writing_sessions_date ON writing_sessions (manuscript_id, session_date);

CREATE TABLE IF NOT EXISTS daily_word_baselines (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    baseline_date TEXT NOT NULL,
    word_count INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE,
    UNIQUE (manuscript_id, baseline_date)
);
CREATE INDEX IF NOT EXISTS idx_daily_baselines_manuscript ON daily_word_baselines (manuscript_id, baseline_date);

CREATE TABLE IF NOT EXISTS custom_dictionary (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    word TEXT NOT NULL COLLATE NOCASE,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE,
    UNIQUE (manuscript_id, word)
);
CREATE INDEX IF NOT EXISTS idx_custom_dictionary_manuscript ON custom_dictionary (manuscript_id);

CREATE TABLE IF NOT EXISTS section_settings (
    id TEXT PRIMARY KEY,
    section_id TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT,
    FOREIGN KEY (section_id) REFERENCES sections(id) ON DELETE CASCADE,
    UNIQUE (section_id, key)
);
CREATE INDEX IF NOT EXISTS idx_section_settings_section ON section_settings (section_id);

-- Annotations.

CREATE TABLE IF NOT EXISTS annotations (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    node_type TEXT NOT NULL,
    node_id TEXT NOT NULL,
    body TEXT NOT NULL,
    author TEXT NOT NULL DEFAULT 'Author',
    created_at TEXT NOT NULL,
    resolved INTEGER NOT NULL DEFAULT 0,
    anchor_start INTEGER,
    anchor_end INTEGER,
    anchor_quote TEXT,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_annotations_node ON annotations (node_type, node_id);
CREATE INDEX IF NOT EXISTS idx_annotations_manuscript ON annotations (manuscript_id);

-- Continuity signatures and revision rounds.

CREATE TABLE IF NOT EXISTS entity_signatures (
    id TEXT PRIMARY KEY,
    entity_id TEXT NOT NULL,
    label TEXT NOT NULL DEFAULT '',
    signature TEXT NOT NULL DEFAULT '',
    start_node_type TEXT,
    start_node_id TEXT,
    end_node_type TEXT,
    end_node_id TEXT,
    FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_entity_signatures_entity ON entity_signatures (entity_id);

CREATE TABLE IF NOT EXISTS revision_rounds (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_revision_rounds_manuscript ON revision_rounds (manuscript_id);

CREATE TABLE IF NOT EXISTS revision_round_nodes (
    id TEXT PRIMARY KEY,
    round_id TEXT NOT NULL,
    node_type TEXT NOT NULL,
    node_id TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'todo',
    FOREIGN KEY (round_id) REFERENCES revision_rounds(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_revision_round_nodes_round ON revision_round_nodes (round_id);

-- Timeline placements. scene_timeline is the older per-scene form; it is
-- kept so that upgrading a current file never has to add it.

CREATE TABLE IF NOT EXISTS scene_timeline (
    scene_id TEXT PRIMARY KEY,
    ordinal INTEGER,
    story_date TEXT,
    thread TEXT,
    notes TEXT,
    FOREIGN KEY (scene_id) REFERENCES scenes(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_scene_timeline_ordinal ON scene_timeline (ordinal);

CREATE TABLE IF NOT EXISTS node_timeline (
    node_id TEXT NOT NULL,
    node_type TEXT NOT NULL,
    ordinal INTEGER,
    story_date TEXT,
    story_time TEXT,
    thread TEXT,
    notes TEXT,
    PRIMARY KEY (node_id, node_type)
);
CREATE INDEX IF NOT EXISTS idx_node_timeline_ordinal ON node_timeline (ordinal);

-- Bibliography.

CREATE TABLE IF NOT EXISTS bibliography_entries (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    citation_key TEXT NOT NULL,
    csl_json TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'manual',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE,
    UNIQUE (manuscript_id, citation_key)
);
CREATE INDEX IF NOT EXISTS idx_bibliography_manuscript ON bibliography_entries (manuscript_id);

-- Images and where they are placed.

CREATE TABLE IF NOT EXISTS images (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    short_id TEXT NOT NULL,
    name TEXT,
    keywords TEXT,
    sha256 TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    byte_size INTEGER NOT NULL,
    width_px INTEGER NOT NULL,
    height_px INTEGER NOT NULL,
    original_name TEXT,
    thumb_webp BLOB,
    data BLOB NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE,
    UNIQUE (manuscript_id, sha256),
    UNIQUE (manuscript_id, short_id)
);
CREATE INDEX IF NOT EXISTS idx_images_manuscript ON images (manuscript_id);
CREATE INDEX IF NOT EXISTS idx_images_short_id ON images (manuscript_id, short_id);
CREATE INDEX IF NOT EXISTS idx_images_name ON images (manuscript_id, name);

CREATE TABLE IF NOT EXISTS image_placements (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    image_id TEXT NOT NULL,
    placement_kind TEXT NOT NULL,
    node_id TEXT,
    node_type TEXT,
    entity_id TEXT,
    display_width_px INTEGER,
    display_height_px INTEGER,
    alignment TEXT,
    bg_opacity REAL,
    bg_fit TEXT,
    caption TEXT,
    sort_order INTEGER,
    alt_text TEXT,
    vertical_align TEXT NOT NULL DEFAULT 'baseline',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE,
    FOREIGN KEY (image_id) REFERENCES images(id) ON DELETE CASCADE,
    FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE,
    CHECK (placement_kind IN ('inline', 'background', 'entity_reference')),
    CHECK (
        (placement_kind IN ('inline', 'background')
            AND node_id IS NOT NULL AND node_type IS NOT NULL AND entity_id IS NULL)
        OR (placement_kind = 'entity_reference'
            AND entity_id IS NOT NULL AND node_id IS NULL AND node_type IS NULL)
    ),
    CHECK (node_type IS NULL OR node_type IN ('chapter', 'scene', 'section')),
    CHECK (bg_opacity IS NULL OR (bg_opacity >= 0.0 AND bg_opacity <= 1.0)),
    CHECK (vertical_align IN ('top', 'middle', 'baseline', 'bottom'))
);
CREATE INDEX IF NOT EXISTS idx_placements_manuscript ON image_placements (manuscript_id);
CREATE INDEX IF NOT EXISTS idx_placements_image ON image_placements (image_id);
CREATE INDEX IF NOT EXISTS idx_placements_node ON image_placements (node_type, node_id) WHERE node_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_placements_entity ON image_placements (entity_id, sort_order) WHERE entity_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS uq_placements_one_background_per_node ON image_placements (node_type, node_id) WHERE placement_kind = 'background';

-- Research library.

CREATE TABLE IF NOT EXISTS research_documents (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    byte_size INTEGER NOT NULL,
    original_name TEXT,
    data BLOB NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_research_documents_manuscript ON research_documents (manuscript_id);
CREATE INDEX IF NOT EXISTS idx_research_documents_sha ON research_documents (manuscript_id, sha256);

CREATE TABLE IF NOT EXISTS research_items (
    id TEXT PRIMARY KEY,
    manuscript_id TEXT NOT NULL,
    parent_id TEXT,
    kind TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    body_md TEXT,
    image_id TEXT,
    document_id TEXT,
    url TEXT,
    url_title TEXT,
    url_description TEXT,
    excerpt_text TEXT,
    source_citation TEXT,
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE,
    FOREIGN KEY (parent_id) REFERENCES research_items(id) ON DELETE CASCADE,
    FOREIGN KEY (image_id) REFERENCES images(id) ON DELETE SET NULL,
    FOREIGN KEY (document_id) REFERENCES research_documents(id) ON DELETE SET NULL,
    CHECK (kind IN ('folder', 'note', 'image', 'link', 'quotation', 'document'))
);
CREATE INDEX IF NOT EXISTS idx_research_items_manuscript ON research_items (manuscript_id);
CREATE INDEX IF NOT EXISTS idx_research_items_parent ON research_items (manuscript_id, parent_id, position);
CREATE INDEX IF NOT EXISTS idx_research_items_image ON research_items (image_id) WHERE image_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_research_items_document ON research_items (document_id) WHERE document_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS research_item_tags (
    research_item_id TEXT NOT NULL,
    tag TEXT NOT NULL,
    FOREIGN KEY (research_item_id) REFERENCES research_items(id) ON DELETE CASCADE,
    UNIQUE (research_item_id, tag)
);
CREATE INDEX IF NOT EXISTS idx_research_item_tags_tag ON research_item_tags (tag);

CREATE TABLE IF NOT EXISTS research_item_bindings (
    research_item_id TEXT NOT NULL,
    target_type TEXT NOT NULL CHECK (target_type IN ('chapter', 'scene', 'section', 'entity')),
    target_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (research_item_id) REFERENCES research_items(id) ON DELETE CASCADE,
    UNIQUE (research_item_id, target_type, target_id)
);
CREATE INDEX IF NOT EXISTS idx_research_item_bindings_item ON research_item_bindings (research_item_id);
CREATE INDEX IF NOT EXISTS idx_research_item_bindings_target ON research_item_bindings (target_type, target_id);
