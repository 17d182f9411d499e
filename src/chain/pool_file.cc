// The pool file: the pending transactions kept across a restart.
#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "chain/chain.h"
#include "core/json_form.h"

namespace norv::chain {

// Saving and restoring share this path, so a pool written at one run is found by the next run with
// the same data directory.
std::string Chain::PoolFilePath() const { return JoinPath(Cfg.Datadir, "mempool.json"); }

// The snapshot takes and releases the chain lock before any text is built, so the file is written
// without holding it. An empty pool still writes a file, holding an empty array.
Status Chain::SavePoolFile() const {
  std::vector<core::Transaction> txs = MempoolSnapshot();
  json::Writer w;
  w.BeginArray();
  for (const auto& tx : txs) core::WriteTransaction(w, tx);
  w.EndArray();
  std::string text = w.Take();
  text.push_back('\n');
  return WriteFileAtomic(PoolFilePath(), text, 0644);
}

// A missing file is no error and gives a result with nothing saved or admitted, while a file that
// cannot be read is returned as an error and stays in place.
Result<Chain::PoolRestore> Chain::RestorePoolFile() {
  PoolRestore out;
  const std::string path = PoolFilePath();
  if (!PathExists(path)) return out;
  NORV_ASSIGN_OR_RETURN(std::string text, ReadFile(path));
  std::vector<core::Transaction> txs;
  // The decoding runs in a lambda so that the early returns inside its macros end up in decoded. A
  // parse error then leads to setting the file aside instead of leaving this method.
  Status decoded = [&]() -> Status {
    json::Parser parser;
    NORV_ASSIGN_OR_RETURN(json::Element doc, parser.Parse(text));
    if (!json::NothingAfterFirstValue(text)) return Error("text after its JSON array");
    return json::ForEachItem(doc, "mempool", "[]Transaction", [&txs](json::Element e) -> Status {
      core::Transaction tx;
      NORV_RETURN_IF_ERROR(core::ReadTransaction(e, &tx));
      txs.push_back(std::move(tx));
      return Ok();
    });
  }();
  if (!decoded.ok() || (text.find_first_not_of(" \t\r\n") != std::string::npos &&
                        text[text.find_first_not_of(" \t\r\n")] != '[')) {
    const std::string aside = path + ".bad";
    NORV_RETURN_IF_ERROR(RenameFile(path, aside));
    out.set_aside = fmt::format("{} ({})", aside,
                                decoded.ok() ? "not a JSON array" : decoded.error().message());
    return out;
  }
  out.saved = txs.size();
  // Each transaction gets its own status, so one refusal does not hide the others; it shows only
  // as admitted being less than saved.
  for (const Status& s : SubmitTxs(std::move(txs))) {
    if (s.ok()) ++out.admitted;
  }
  NORV_RETURN_IF_ERROR(RemoveFile(path));
  return out;
}

}  // namespace norv::chain
