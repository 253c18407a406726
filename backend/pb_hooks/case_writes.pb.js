/// Writes of a case record that go through only while the record is as the
/// writer last read it. PocketBase's own update reads the record, waits for
/// the database, then writes every field as it read them, and its delete
/// removes whatever the record has become: two devices that change one case
/// at the same moment can put back each other's parts, and a deletion can
/// erase an edit that landed after the deleting device looked. These routes
/// take the record's "updated" as last read in If-Match ("<updated>") and
/// read, compare and write in one transaction, so a write that crosses
/// another is refused (412) and its device reads the record again.
///
///   PATCH  /api/qiwu/collections/{liuyao|bazi}/records/{id}   body: the fields to change
///   DELETE /api/qiwu/collections/{liuyao|bazi}/records/{id}
///
/// The caller is checked by the collection's own update or delete rule, as
/// PocketBase's routes check it: signed in, the record's author, and no
/// change of author, a modifier key's ("author+") included, so an update
/// takes exactly the bodies PocketBase's own takes. A record that is
/// missing, not the caller's, or no longer at the expected "updated" is
/// answered alike (412), so the answer tells nothing of other accounts'
/// records.
routerAdd("PATCH", "/api/qiwu/collections/:collection/records/:id", (c) => {
  return require(`${__hooks}/case_writes.js`).write(c, "update");
}, $apis.requireRecordAuth("users"));

routerAdd("DELETE", "/api/qiwu/collections/:collection/records/:id", (c) => {
  return require(`${__hooks}/case_writes.js`).write(c, "delete");
}, $apis.requireRecordAuth("users"));
