/// When each part of a case was last edited, so that two devices that changed
/// the same part while apart keep the later edit rather than the one that
/// reached the server last. "editedAt" is a JSON object keyed by the first
/// field of each group of fields that is merged as one unit ("label",
/// "summary", "tags", then "gender" and "date" for bazi, "date" and "yaoList"
/// for liuyao); each value is {"at": milliseconds since the epoch on the
/// server's clock} and, for an edit that won over edits made elsewhere at the
/// same time, "replaced": the "at" of those edits (at most eight). The
/// program writes a few hundred bytes; the bound leaves room and no more.
/// Records written before this migration have no "editedAt"; the program
/// then takes their "updated" time for every group.
const qiwuEditTimeCollections = ["liuyao", "bazi"];

migrate((db) => {
  const dao = new Dao(db);
  for (const name of qiwuEditTimeCollections) {
    const collection = dao.findCollectionByNameOrId(name);
    collection.schema.addField(new SchemaField({
      name: "editedAt",
      type: "json",
      required: false,
      options: { maxSize: 4096 },
    }));
    dao.saveCollection(collection);
  }
}, (db) => {
  const dao = new Dao(db);
  for (const name of qiwuEditTimeCollections) {
    const collection = dao.findCollectionByNameOrId(name);
    collection.schema.removeField(collection.schema.getFieldByName("editedAt").id);
    dao.saveCollection(collection);
  }
});
