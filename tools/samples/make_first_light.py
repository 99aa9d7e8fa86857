#!/usr/bin/env python3
"""Builds the shipped sample "The Lamp at Saltmere" and signs it.

Usage: make_first_light.py SCHEMA_SQL SEED_FILE OUTPUT_BUNDLE

The seed is the maker's private 32-byte Ed25519 seed; it never enters the
repository. Signing goes through libsodium (ctypes), over the canonical JSON
of the manifest: sorted members, no whitespace, UTF-8 written raw.
"""
import ctypes
import datetime
import hashlib
import json
import os
import sqlite3
import sys
import tempfile
import uuid

STAMP = "2026-12-27 08:00:00"

# Merge tokens are stored as the editor writes them, escaped: a raw "<<Wren>>"
# reads as a tag and shows ">".

CHAPTERS = [
    ("The Keeper", "Wren takes the lamp room for the winter.", [
        ("Arrival", "<p>&lt;&lt;Wren&gt;&gt; climbed the hundred and nine steps with her bag knocking at her knees. "
                    "At the top the lamp room smelled of paraffin and wet wool, and the great lens sat under "
                    "its canvas hood like a sleeping bird.</p>"
                    "<p>She pulled the hood away. The brass of the &lt;&lt;Lantern&gt;&gt; was green at the seams, but the "
                    "glass was whole, and when the sun came through the west window the whole room filled "
                    "with small trembling rainbows.</p>"),
        ("The Logbook", "<p>The last keeper had written in a square, patient hand. <em>Oil: four gallons. "
                        "Wind: north-east, rising. Nothing seen.</em> Every entry ended the same way, and Wren "
                        "found she was reading them aloud, as if someone were waiting to hear.</p>"
                        "<p>Down in &lt;&lt;Saltmere&gt;&gt; the harbour lights came on one by one.</p>"),
    ]),
    ("The Storm", "The lens cracks; the fishing boats are still out.", [
        ("Rising Water", "<p>By the third night the sea was climbing the rocks. Spray reached the gallery rail "
                         "and froze there in grey beads. Wren trimmed the wick twice an hour and kept the "
                         "clockwork wound, counting the turns under her breath.</p>"),
        ("The Crack", "<p>She heard it before she saw it: a sound like ice on a pond. A fine line ran across "
                      "the third prism of the &lt;&lt;Lantern&gt;&gt;. The beam still turned, but now it threw a second, "
                      "fainter shadow onto the clouds, as if the light had grown a ghost.</p>"
                      "<p>Old keepers believed a cracked lens would hold through one storm and no more "
                      "[[cite:marlow1931]].</p>"),
    ]),
    ("The Mending", "Wren and the glazier make the light whole by spring.", [
        ("Saltmere", "<p>The glazier's shop in &lt;&lt;Saltmere&gt;&gt; had a bell that rang in two notes. Tobias Reed "
                     "looked at the drawing Wren had made of the prism and rubbed his thumb along the line "
                     "of the crack as if he could feel it through the paper.</p>"
                     "<p>\u201cI can cut you a new one,\u201d he said, \u201cbut it will be green. All the glass "
                     "here is green. It's the sand.\u201d</p>"),
        ("First Light", "<p>On the first calm evening of March they set the new prism in its frame. When "
                        "&lt;&lt;Wren&gt;&gt; lit the wick, the beam went out across the water with a faint green edge, "
                        "like the first light before dawn.</p>"
                        "<p>In the logbook she wrote: <em>Oil: four gallons. Wind: none. Everything seen.</em></p>"),
    ]),
]


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def build_database(schema_path, path):
    db = sqlite3.connect(path)
    db.executescript(open(schema_path, encoding="utf-8").read())
    db.execute("PRAGMA user_version = 7")
    mid = "b3c1f0a2-5d7e-4f4a-9c61-1a2b3c4d5e6f"
    db.execute("INSERT INTO manuscript (id, title, synopsis, author, created_at, updated_at) VALUES (?,?,?,?,?,?)",
               (mid, "The Lamp at Saltmere", "A keeper, a cracked lens and one long winter.", "Larkspan",
                STAMP, STAMP))
    ordinal = 0
    scene_ids = []
    for position, (title, description, scenes) in enumerate(CHAPTERS):
        chapter = str(uuid.uuid5(uuid.NAMESPACE_URL, "first-light/chapter/%d" % position))
        db.execute("INSERT INTO chapters (id, manuscript_id, title, description, content, position) "
                   "VALUES (?,?,?,?,?,?)", (chapter, mid, title, description, "", position))
        for scene_position, (scene_title, html) in enumerate(scenes):
            scene = str(uuid.uuid5(uuid.NAMESPACE_URL, "first-light/scene/%d/%d" % (position, scene_position)))
            db.execute("INSERT INTO scenes (id, chapter_id, title, description, content, position) "
                       "VALUES (?,?,?,?,?,?)", (scene, chapter, scene_title, "", html, scene_position))
            ordinal += 1
            db.execute("INSERT INTO node_timeline (node_id, node_type, ordinal, story_date, thread) "
                       "VALUES (?,?,?,?,?)", (scene, "scene", ordinal, "Winter, week %d" % ordinal, "Wren"))
            scene_ids.append(scene)
    entities = [
        ("character", "Wren", "Wren Ashby, keeper of the Saltmere light for one winter.", scene_ids[0], scene_ids[-1]),
        ("item", "Lantern", "The lamp and its great lens at the top of the tower.", scene_ids[0], scene_ids[-1]),
        ("location", "Saltmere", "The harbour town below the lighthouse; its glass is green.", scene_ids[1], scene_ids[-1]),
    ]
    for index, (kind, name, description, intro, exit_) in enumerate(entities):
        entity = str(uuid.uuid5(uuid.NAMESPACE_URL, "first-light/entity/%d" % index))
        db.execute("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, keywords, description, "
                   "created_at, updated_at, introduction_node_id, introduction_node_type, exit_node_id, "
                   "exit_node_type) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                   (entity, mid, kind, name, "[]", description, STAMP, STAMP, intro, "scene", exit_, "scene"))
        if kind == "item":
            db.execute("INSERT INTO item_profiles (entity_id, item_category, status) VALUES (?,?,?)",
                       (entity, "Lighthouse lens", "Cracked in the storm, mended in March"))
            db.execute("INSERT INTO entity_variables (id, entity_id, variable_key, variable_value, created_at, "
                       "updated_at) VALUES (?,?,?,?,?,?)",
                       (str(uuid.uuid5(uuid.NAMESPACE_URL, "first-light/var/0")), entity, "condition", "whole",
                        STAMP, STAMP))
        if kind == "character":
            db.execute("INSERT INTO character_profiles (entity_id, story_role, core_motivation) VALUES (?,?,?)",
                       (entity, "Protagonist", "To keep the light burning until spring"))
    csl = {"id": "marlow1931", "type": "book", "title": "Lights of the Northern Coast",
           "author": [{"family": "Marlow", "given": "Edith"}], "issued": {"date-parts": [[1931]]},
           "publisher": "Harbour Press"}
    db.execute("INSERT INTO bibliography_entries (id, manuscript_id, citation_key, csl_json, source, created_at, "
               "updated_at) VALUES (?,?,?,?,?,?,?)",
               (str(uuid.uuid5(uuid.NAMESPACE_URL, "first-light/bib/0")), mid, "marlow1931",
                json.dumps(csl, ensure_ascii=False), "manual", STAMP, STAMP))
    db.execute("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, created_at) VALUES (?,?,?,?,?,?)",
               (str(uuid.uuid5(uuid.NAMESPACE_URL, "first-light/note/0")), mid, "scene", scene_ids[3],
                "Plant the green glass earlier, in the harbour lights?", STAMP))
    db.commit()
    db.close()


def main():
    schema_path, seed_path, output = sys.argv[1:4]
    seed = open(seed_path, "rb").read()
    if len(seed) != 32:
        sys.exit("signing key must be 32 bytes")
    with tempfile.TemporaryDirectory() as folder:
        database_path = os.path.join(folder, "first-light.larkspan")
        build_database(schema_path, database_path)
        database = open(database_path, "rb").read()
    manifest = {
        "format": 2, "sample_id": "first-light", "major": 1, "minor": 0,
        "title": "The Lamp at Saltmere",
        "description": "A three-chapter winter story that shows entities, a timeline, notes and a citation.",
        "line": 2, "app_version": "2.0.0", "schema_version": 7,
        "features": sorted(["annotations", "citations", "entities", "timeline"]),
        "db_sha256": hashlib.sha256(database).hexdigest(), "db_length": len(database),
        "created": datetime.date.today().isoformat(),
    }
    sodium = ctypes.CDLL("libsodium.so.23")
    if sodium.sodium_init() < 0:
        sys.exit("libsodium did not start")
    public_key = ctypes.create_string_buffer(32)
    secret_key = ctypes.create_string_buffer(64)
    sodium.crypto_sign_seed_keypair(public_key, secret_key, seed)
    message = canonical(manifest)
    signature = ctypes.create_string_buffer(64)
    sodium.crypto_sign_detached(signature, None, message, ctypes.c_ulonglong(len(message)), secret_key)
    header = canonical({"manifest": manifest, "signature": signature.raw.hex()})
    with open(output, "wb") as out:
        out.write(b"LKSAMPLE\n" + b"%010d\n" % len(header) + header + database)
    print("public key", public_key.raw.hex())


if __name__ == "__main__":
    main()
