/// Upper bounds for the text fields of the case collections, so that an
/// account cannot park arbitrary amounts of data in its records through the
/// REST interface. Each bound is what the program itself lets a case hold
/// (lengths in characters; the program counts UTF-16 units, which are never
/// fewer):
///   question / name  200      a case's label
///   summary          50000    the notes of a case
///   tags             5049     at most 50 tags of at most 100, joined by ","
///   region           200      a birthplace
///   the texts the program derives from a cast or a birth (stem-branch date,
///   hexagram names, the six lines, the four pillars) are a few dozen
///   characters at most; 100 leaves room.
/// Records written before this migration keep their values; a later update
/// of such a record has to fit.
const qiwuCaseTextLimits = {
  liuyao: { ganZhiDate: 100, question: 200, zhuaGua: 100, bianGua: 100, summary: 50000, yaoList: 100, tags: 5049 },
  bazi: { name: 200, region: 200, summary: 50000, tags: 5049, siZhu: 100 },
  qimen: { question: 200, summary: 50000, tags: 5049 },
};

const qiwuSetCaseTextLimits = (db, limitOf) => {
  const dao = new Dao(db);
  for (const [name, fields] of Object.entries(qiwuCaseTextLimits)) {
    const collection = dao.findCollectionByNameOrId(name);
    for (const [field, max] of Object.entries(fields)) {
      collection.schema.getFieldByName(field).options.max = limitOf(max);
    }
    dao.saveCollection(collection);
  }
};

migrate((db) => qiwuSetCaseTextLimits(db, (max) => max),
        (db) => qiwuSetCaseTextLimits(db, () => null));
