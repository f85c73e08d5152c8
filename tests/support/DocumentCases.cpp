/*
 * Builds, once per process, the tables of inputs that the vault reader must accept or refuse, each
 * paired with the records an accepted input yields. makeDocumentCases composes plaintext documents
 * from header, element, document, kRootEnd and kDigest, together with fixed records.
 * makeVaultFileCases encrypts each document with openssl under kDigest, then adds file-level
 * variants of the encrypted three-records case. The public accessors keep each table in a
 * function-local static, so openssl runs only on first use and later calls return the same vector.
 */
#include "DocumentCases.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "Openssl.h"
#include "VaultText.h"

namespace {

// Another digest: the MD5 of the empty password.
const std::string kOtherDigest = "D41D8CD98F00B204E9800998ECF8427E";

// Fixed records whose element text and expected PasswordRecord come from the same values. kBank
// has an empty description and a blank in its password; kGit has an ampersand in its description.
const PasswordRecord kMail("mail", "alice", "s3cret", "Mail account");
const PasswordRecord kBank("bank", "alice.b", "p4ss word", "");
const PasswordRecord kGit("git", "a", "x", "work & home");

// Renders a record through its getters in name, username, password, description order, so the
// element text and the expected record cannot drift apart.
std::string elementOf(const PasswordRecord& r) {
  return element(r.getName(), r.getUsername(), r.getPassword(), r.getDescription());
}

DocumentCase accepted(const std::string& name, const std::string& text,
                      const std::vector<PasswordRecord>& records) {
  // An accepted case carries the records the reader must give, in document order.
  return {name, text, true, records};
}

DocumentCase refused(const std::string& name, const std::string& text) {
  // A refused case always expects an empty record list.
  return {name, text, false, {}};
}

std::vector<DocumentCase> makeDocumentCases() {
  const std::string mail = elementOf(kMail);
  const std::string bank = elementOf(kBank);
  const std::string git = elementOf(kGit);
  // A well-formed element ahead of a fault: a refusal takes none of it.
  const std::string good = element("ok", "u", "p", "d");
  // The record that every element with the values a, b, c, d must give, whether it comes from
  // element() or is written out by hand.
  const PasswordRecord abcd("a", "b", "c", "d");
  // A std::string copy, so the cases below can cut it with substr and extend it with +.
  const std::string digest = kDigest;
  // A one-byte string holding NUL; a literal would stop at the NUL, so the count constructor is
  // used.
  const std::string nul(1, '\0');
  // Accepted cases come first, then refused ones. Each name must stay unique because it becomes
  // the seed file's name.
  return {
      accepted("empty-vault", header() + kRootEnd, {}),
      accepted("three-records", document({mail, bank, git}), {kMail, kBank, kGit}),
      // Each attribute's two quotation marks side by side.
      accepted("empty-values", document({element("", "", "", "")}), {PasswordRecord()}),
      // The closing root tag is not looked for.
      accepted("no-closing-tag", header() + mail + bank, {kMail, kBank}),
      accepted("trailing-text", header() + mail + kRootEnd + "\ntrailing text >\n", {kMail}),
      accepted("line-breaks", header() + "\n  " + mail + "\n  " + git + "\n" + kRootEnd + "\n",
               {kMail, kGit}),
      accepted("extra-attributes",
               header() +
                   "<Record name=\"a\" id=\"7\" username=\"b\" kind=\"x\" password=\"c\" "
                   "note=\"\" description=\"d\"/>" +
                   kRootEnd,
               {abcd}),
      accepted("extra-attribute-in-header",
               "<Tessivar vaultPassword=\"" + digest + "\" version=\"2\">" +
                   element("a", "b", "c", "d"),
               {abcd}),
      accepted("duplicate-names", document({element("a", "1", "", ""), element("a", "2", "", "")}),
               {PasswordRecord("a", "1", "", ""), PasswordRecord("a", "2", "", "")}),
      accepted("unusual-values",
               document({element("caf\xC3\xA9 {x}", "o'brien", "a\\b;c", "a>b & c")}),
               {PasswordRecord("caf\xC3\xA9 {x}", "o'brien", "a\\b;c", "a>b & c")}),
      // Loaded values are not validated: the characters a setter refuses
      // still load where they do not end a value or an element.
      accepted("forbidden-characters-in-values", document({element("a=b", "<x", "y>", "1 > 0")}),
               {PasswordRecord("a=b", "<x", "y>", "1 > 0")}),

      refused("empty", ""),
      refused("no-header", mail + kRootEnd),
      refused("other-root-name", "<Vault vaultPassword=\"" + digest + "\">" + good + kRootEnd),
      refused("header-key-misspelt",
              "<Tessivar vaultpassword=\"" + digest + "\">" + good + kRootEnd),
      refused("other-digest", document({good}, kOtherDigest)),
      // Digests are compared byte for byte.
      refused("lower-case-digest", document({good}, kDigestLowerCase)),
      refused("digest-one-short", document({good}, digest.substr(0, 31))),
      refused("digest-one-long", document({good}, digest + "0")),
      refused("empty-digest", document({good}, "")),
      refused("digest-without-quote",
              "<Tessivar vaultPassword=\"" + digest + ">" + good + kRootEnd),
      refused("header-without-end", "<Tessivar vaultPassword=\"" + digest + "\""),
      // The header ends at the document's first ">".
      refused("gt-before-header", "<?xml version=\"1.0\"?>" + header() + good + kRootEnd),
      refused("element-before-header", good + header() + kRootEnd),
      refused("record-without-end",
              header() + good +
                  "<Record name=\"a\" username=\"b\" password=\"c\" description=\"d\">" +
                  kRootEnd),
      refused("cut-in-element", header() + mail + "<Record name=\"bank\" user"),
      refused("end-before-record", header() + "/>" + good + kRootEnd),
      refused("end-and-no-record", header() + "/>" + kRootEnd),
      refused("stray-end-between", header() + good + " /> " + good + kRootEnd),
      refused("stray-end-after-last", header() + good + " /> " + kRootEnd),
      refused("damaged-last-record",
              header() + good +
                  "<Rxcord name=\"n\" username=\"u\" password=\"p\" description=\"d\"/>" +
                  kRootEnd),
      refused("second-record-in-element",
              header() +
                  "<Record name=\"a\" <Record name=\"b\" username=\"u\" password=\"p\" "
                  "description=\"d\"/>" +
                  kRootEnd),
      // With a "/>" for each "<Record", only the nesting shows the fault.
      refused("second-record-in-element-then-stray-end",
              header() + "<Record name=\"x\" " + good + " />" + kRootEnd),
      refused("bare-element", header() + good + "<Record/>" + kRootEnd),
      refused("missing-name",
              header() + good + "<Record username=\"u\" password=\"p\" description=\"d\"/>" +
                  kRootEnd),
      refused("missing-username",
              header() + good + "<Record name=\"n\" password=\"p\" description=\"d\"/>" +
                  kRootEnd),
      refused("missing-password",
              header() + good + "<Record name=\"n\" username=\"u\" description=\"d\"/>" +
                  kRootEnd),
      refused("missing-description",
              header() + good + "<Record name=\"n\" username=\"u\" password=\"p\"/>" + kRootEnd),
      refused("username-before-name",
              header() + good +
                  "<Record username=\"u\" name=\"n\" password=\"p\" description=\"d\"/>" +
                  kRootEnd),
      refused("password-before-username",
              header() + good +
                  "<Record name=\"n\" password=\"p\" username=\"u\" description=\"d\"/>" +
                  kRootEnd),
      refused("name-without-end-quote", header() + good + "<Record name=\"n/>" + good + kRootEnd),
      refused("description-without-end-quote",
              header() + good +
                  "<Record name=\"n\" username=\"u\" password=\"p\" description=\"d/>" +
                  kRootEnd),
      refused("nul-in-value", document({element("a" + nul + "b", "u", "p", "d")})),
      refused("nul-after-last-element", header() + good + kRootEnd + nul),
      refused("nul-before-header", nul + header() + good + kRootEnd),
  };
}

// `text` broken into lines of 64 characters, each indented by a blank and
// ended by a line end.
std::string indentedLines(const std::string& text) {
  std::string lines;
  // Example: a 130-digit text gives lines of 64, 64 and 2 digits, each led by a blank and ended by
  // a line end. An empty text gives "".
  for (size_t at = 0; at < text.size(); at += 64) lines += " " + text.substr(at, 64) + "\n";
  return lines;
}

std::string lowerCase(std::string text) {
  // The parameter is unsigned char, so std::tolower is never handed a negative value for bytes
  // above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<DocumentCase> makeVaultFileCases() {
  // Building documentCases() first means its openssl work is not repeated. The loop keeps each
  // case's name, verdict and records and replaces only the text with its encryption.
  const std::vector<DocumentCase>& documents = documentCases();
  std::vector<DocumentCase> cases;
  for (const DocumentCase& c : documents) {
    cases.push_back({c.name, encryptByOpenssl(c.text, kDigest), c.accepted, c.records});
  }
  // The file-level cases are built from three-records, found by name, so reordering the document
  // table does not change them.
  const auto threeRecords =
      std::find_if(documents.begin(), documents.end(),
                   [](const DocumentCase& c) { return c.name == "three-records"; });
  // Throws if that case is renamed or removed, rather than building damaged cases from the wrong
  // entry.
  if (threeRecords == documents.end()) {
    throw std::logic_error("no document case three-records");
  }
  const std::vector<PasswordRecord>& records = threeRecords->records;
  // cases and documents share indices because the loop above pushed exactly one case per document,
  // in order.
  const std::string good = cases[threeRecords - documents.begin()].text;
  // The same document encrypted under kOtherDigest: valid ciphertext that does not decrypt
  // correctly under kDigest.
  const std::string foreign = encryptByOpenssl(threeRecords->text, kOtherDigest);
  // A byte is two hex digits and an AES block is 16 bytes, or 32 digits. So substr(0, 31) is 15
  // bytes and a digit, and substr(0, 48) is one and a half blocks. size() - 32 drops the last
  // block, and size() - 2 drops its last byte.
  const std::vector<DocumentCase> damaged = {
      // The decoding takes digits of either case, skips bytes that are not
      // digits and drops a lone last digit.
      accepted("lower-case-hex", lowerCase(good), records),
      accepted("blanks-and-line-ends", indentedLines(good), records),
      accepted("lone-last-digit", good + "A", records),
      accepted("line-end", good + "\n", records),
      refused("other-password", foreign),
      refused("15-bytes-and-a-digit", good.substr(0, 31)),
      refused("24-bytes", good.substr(0, 48)),
      refused("last-block-missing", good.substr(0, good.size() - 32)),
      refused("last-byte-missing", good.substr(0, good.size() - 2)),
      refused("block-appended", good + good.substr(0, 32)),
      // The text ends at its first NUL: two whole blocks without padding.
      refused("nul-in-text", good.substr(0, 64) + '\0' + good.substr(64)),
      refused("no-digits", "Nothing, sorry! :-)"),
      refused("empty-text", ""),
  };
  // The damaged cases follow the encrypted documents, so every document case keeps its name in the
  // file table.
  cases.insert(cases.end(), damaged.begin(), damaged.end());
  return cases;
}

}  // namespace

const std::vector<DocumentCase>& documentCases() {
  // Initialised on the first call only; C++ runs a function-local static's initialiser once, even
  // with concurrent callers.
  static const std::vector<DocumentCase> cases = makeDocumentCases();
  return cases;
}

const std::vector<DocumentCase>& vaultFileCases() {
  // Its initialiser calls documentCases(), so the document table is built first if it is not built
  // yet.
  static const std::vector<DocumentCase> cases = makeVaultFileCases();
  return cases;
}
