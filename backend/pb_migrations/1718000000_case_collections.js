/// The case collections of the backend: one record per saved case, owned by
/// the account that created it. Every rule is owner-only: a user lists, views,
/// changes and deletes only records whose "author" is their own id, creates
/// only records that name their own id, and cannot hand a record to another
/// account. Deleting an account deletes its records.
migrate((db) => {
  const dao = new Dao(db);
  const users = dao.findCollectionByNameOrId("users");

  const text = (name) => ({ name, type: "text", required: false, options: { min: null, max: null, pattern: "" } });
  const date = (name) => ({ name, type: "date", required: false, options: { min: "", max: "" } });
  const number = (name) => ({ name, type: "number", required: false, options: { min: null, max: null, noDecimal: false } });
  const bool = (name) => ({ name, type: "bool", required: false, options: {} });
  const author = {
    name: "author",
    type: "relation",
    required: true,
    options: { collectionId: users.id, cascadeDelete: true, minSelect: null, maxSelect: 1, displayFields: null },
  };

  const owner = "@request.auth.id != '' && author = @request.auth.id";
  const keepsOwner = owner + " && (@request.data.author:isset = false || @request.data.author = @request.auth.id)";
  const collections = {
    liuyao: [date("date"), text("ganZhiDate"), text("question"), text("zhuaGua"), text("bianGua"),
             text("summary"), text("yaoList"), text("tags")],
    bazi: [text("name"), number("gender"), date("date"), bool("isLunar"), bool("isSolar"), text("region"),
           number("longitude"), text("summary"), text("tags"), text("siZhu")],
    qimen: [date("date"), date("randomDate"), text("question"), text("summary"), text("tags")],
  };

  for (const [name, fields] of Object.entries(collections)) {
    dao.saveCollection(new Collection({
      name,
      type: "base",
      system: false,
      schema: [author, ...fields],
      indexes: [`CREATE INDEX idx_${name}_author ON ${name} (author)`],
      listRule: owner,
      viewRule: owner,
      createRule: "@request.auth.id != '' && @request.data.author = @request.auth.id",
      updateRule: keepsOwner,
      deleteRule: owner,
      options: {},
    }));
  }
}, (db) => {
  const dao = new Dao(db);
  for (const name of ["qimen", "bazi", "liuyao"]) {
    dao.deleteCollection(dao.findCollectionByNameOrId(name));
  }
});
