/// The conditional write of a case record (case_writes.pb.js): one
/// transaction holds PocketBase's only writing connection from the read of
/// the record to its write, so no other write of the server lands between.
module.exports = {
  write: (c, action) => {
    const collection = c.pathParam("collection");
    if (collection !== "liuyao" && collection !== "bazi") throw new NotFoundError();
    const expected = /^"([^"]*)"$/.exec(c.request().header.get("If-Match") || "");
    if (!expected) throw new ApiError(428, "If-Match with the record's last read \"updated\" is required.");
    const info = $apis.requestInfo(c);
    let written = false;
    let saved = null;
    $app.dao().runInTransaction((txDao) => {
      let record = null;
      try {
        record = txDao.findRecordById(collection, c.pathParam("id"));
      } catch (e) {
        return;
      }
      const rule = action === "update" ? record.collection().updateRule : record.collection().deleteRule;
      // No rule: only an admin may write, and these routes serve accounts.
      if (rule === null || rule === undefined) return;
      // The rule reads the body as the write will apply it, as PocketBase's
      // own update does: a modifier key ("author+", "author-", "+author")
      // is resolved against the record as stored first. Read raw, "author+"
      // would pass as no change of author, and the form would then make the
      // appended id the record's one author: another account's.
      if (action === "update" && info.hasModifierDataKeys()) info.data = record.replaceModifers(info.data);
      if (!txDao.canAccessRecord(record, info, rule)) return;
      if (record.updated.string() !== expected[1]) return;
      if (action === "delete") {
        txDao.deleteRecord(record);
      } else {
        const form = new RecordUpsertForm($app, record);
        form.setDao(txDao);
        form.loadData(info.data);
        form.submit();
        saved = record;
      }
      written = true;
    });
    if (!written) throw new ApiError(412, "The record is not as last read.");
    if (!saved) return c.noContent(204);
    $apis.enrichRecord(c, $app.dao(), saved);
    return c.json(200, saved);
  },
};
