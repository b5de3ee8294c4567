// The column tables of the four import kinds and the header matching.
#include "imports/columns.h"

#include <set>
#include <unordered_map>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "accounts/parties.h"
#include "imports/cells.h"

namespace zlm::imports {

namespace {

// Builds one row of a column table. The order of aliases matters: FindColumns uses the position as
// a rank, and the earliest wins. Aliases must be in HeadKey form, because headings are reduced to
// that form before the lookup and a word with blanks or capitals would not be found.
Column col(std::string key, bool required, bool text, double width, bool hidden, std::vector<std::string> aliases,
           Lt label, Lt help) {
  Column c;
  c.Key = std::move(key);
  c.Required = required;
  c.Text = text;
  c.Width = width;
  c.Hidden = hidden;
  c.Aliases = std::move(aliases);
  c.Label = std::move(label);
  c.Help = std::move(help);
  return c;
}

// Names from several tax systems stand together, so a file with a VAT heading still finds the tax
// column in a GST shop. The item and group tables share this list.
const std::vector<std::string> kTaxAliases = {"gst",        "gstrate", "gstpercent", "gstpercentage", "taxrate",
                                              "tax",        "taxpercent", "vat",      "vatrate",       "vatpercent",
                                              "igst",       "igstrate", "rateoftax", "gstslab"};
const std::vector<std::string> kHSNAliases = {"hsnsac", "hsn", "hsncode", "sac", "saccode", "hsnsaccode", "hsnno"};
const Lt kHSNHelp = {"HSN code for goods, SAC for services.", "सामान के लिए HSN कोड, सेवा के लिए SAC।",
                     "رمز HSN للسلع و SAC للخدمات."};

// Only the visible label and the help vary. The key is "tax" in each case, so code that reads the
// cell does not depend on the tax system or on the kind.
Column taxColumn(std::string_view taxSystem, bool forGroups) {
  std::string label = taxSystem == "gst" ? "GST %" : taxSystem == "vat" ? "VAT %" : "Tax %";
  Lt help = forGroups ? Lt{"Items of this group that follow the group get this rate.",
                           "इस ग्रुप के जो सामान ग्रुप का रेट लेते हैं, उन पर यही रेट लगेगा।",
                           "أصناف هذه المجموعة التي تتبعها تأخذ هذه النسبة."}
                      : Lt{"Tax rate in %, e.g. 5 or 18. Empty: the group's rate, or else the shop's usual rate.",
                           "टैक्स % में, जैसे 5 या 18। खाली: ग्रुप का रेट, नहीं तो दुकान का सामान्य रेट।",
                           "نسبة الضريبة، مثل 5 أو 15. فارغ: نسبة المجموعة، وإلا النسبة المعتادة للمحل."};
  return col("tax", false, false, 9, false, kTaxAliases, {label, "", ""}, help);
}

// Outside GST the column is marked hidden but stays in the table. FindColumns does not look at
// Hidden, so a file that has such a heading is still matched.
Column hsnColumn(std::string_view taxSystem) {
  return col("hsn", false, true, 12, taxSystem != "gst", kHSNAliases, {"HSN / SAC", "", ""}, kHSNHelp);
}

}  // namespace

// The order of the columns is more than layout: when two of them claim the same word at the same
// rank, FindColumns keeps the earlier one. The shop's own attributes are added last and so lose
// such ties to the fixed columns.
ImportKind ItemKind(std::string_view taxSystem, const std::vector<items::AttrDef>& attrs) {
  ImportKind k{"items", "items", {"Items", "सामान", "الأصناف"}, {}};
  auto& c = k.Columns;
  // This is the required column, so a row counts as the header only if one of these words is in
  // it. Broad words such as "description" and "particulars" stand last and give way to a clearer
  // heading in the same row.
  c.push_back(col("name", true, false, 32, false,
                  {"itemname", "name", "productname", "product", "item", "stockitem", "stockitemname", "nameofitem",
                   "itemdescription", "productdescription", "description", "particulars"},
                  {"Item name", "सामान का नाम", "اسم الصنف"},
                  {"Name as it should print on the bill.", "बिल पर जैसा छपना चाहिए वैसा नाम।",
                   "الاسم كما يُطبع على الفاتورة."}));
  // Item codes and part numbers share this column with barcodes. If a file has both "Barcode" and
  // "Item code", the first has rank 0 and is used, and the other is reported as ignored.
  c.push_back(col("barcode", false, true, 18, false,
                  {"barcode", "barcodeno", "barcodenumber", "itemcode", "code", "sku", "ean", "upc", "productcode",
                   "partno", "partnumber", "articleno"},
                  {"Barcode", "बारकोड", "الباركود"},
                  {"Leave empty and the app makes one. An item already in the shop is matched by barcode, else by name.",
                   "खाली छोड़ें तो ऐप खुद बना देगा। दुकान में पहले से मौजूद सामान बारकोड से, नहीं तो नाम से पहचाना जाता है।",
                   "اتركه فارغاً ليُنشئه البرنامج. يُعرف الصنف الموجود بالباركود، وإلا بالاسم."}));
  c.push_back(col("group", false, false, 22, false,
                  {"group", "itemgroup", "category", "itemcategory", "stockgroup", "productcategory", "productgroup",
                   "department"},
                  {"Group", "ग्रुप", "المجموعة"},
                  {"For a sub-group write Main › Sub (or Main > Sub), e.g. Grocery > Rice. Missing groups are made.",
                   "सब-ग्रुप के लिए मुख्य > सब लिखें, जैसे Grocery > Rice। जो ग्रुप नहीं है वो बन जाएगा।",
                   "للمجموعة الفرعية اكتب الرئيسية > الفرعية. تُنشأ المجموعات غير الموجودة."}));
  c.push_back(col("unit", false, false, 10, false,
                  {"unit", "units", "uom", "unitofmeasure", "unitofmeasurement", "baseunit", "primaryunit",
                   "measurementunit"},
                  {"Unit", "यूनिट", "الوحدة"},
                  {"A standard unit: PCS, NOS, KGS, GMS, LTR, MLT, MTR, BOX, PAC, PRS, DOZ, SET, BTL, STRIP, TAB… (KG, "
                   "PKT, PAIR are understood too). Empty means PCS.",
                   "मान्य यूनिट: PCS, NOS, KGS, GMS, LTR, MLT, MTR, BOX, PAC, PRS, DOZ, SET, BTL, STRIP, TAB… (KG, PKT, "
                   "PAIR भी समझ लेता है)। खाली हो तो PCS।",
                   "وحدة معتمدة: PCS أو NOS أو KGS أو GMS أو LTR أو MLT أو MTR أو BOX أو PAC أو PRS أو DOZ أو SET أو "
                   "BTL… (تُفهم KG وPKT وPAIR أيضًا). فارغ يعني PCS."}));
  // "rate" stands last here, so a lone "Rate" heading is read as the sale price, but "Sale price"
  // beats it when a file has both.
  c.push_back(col("price", false, false, 13, false,
                  {"saleprice", "sellingprice", "salesprice", "salerate", "sellingrate", "salesrate", "retailprice",
                   "price", "rate"},
                  {"Sale price", "बिक्री रेट", "سعر البيع"},
                  {"Price of one unit, the way you type it on the bill.", "एक यूनिट का रेट, जैसा आप बिल पर लिखते हैं।",
                   "سعر الوحدة كما تكتبه في الفاتورة."}));
  c.push_back(col("mrp", false, false, 11, false,
                  {"mrp", "maxretailprice", "maximumretailprice", "printedprice", "labelprice"},
                  {"MRP", "MRP", "أقصى سعر للتجزئة"},
                  {"Maximum retail price printed on the goods. Empty: none.",
                   "माल पर छपा अधिकतम खुदरा मूल्य। खाली हो तो कोई नहीं।",
                   "أقصى سعر للتجزئة المطبوع على البضاعة. فارغ: لا يوجد."}));
  // The key is "loose" although the heading says Pack. The three forms named in the help are ones
  // ParsePack accepts, each giving 10 pieces, so the help and that reader should change together.
  c.push_back(col("loose", false, true, 10, false,
                  {"pack", "packing", "packsize", "packof", "loose", "pieces", "pcsperunit", "tabsperstrip",
                   "conversion", "unitsperpack", "strippack"},
                  {"Pack", "पैक", "العبوة"},
                  {"Pieces in one unit that can be sold loose, e.g. 10 for a strip of 10 tablets (10, 1x10, 10 TAB). "
                   "Empty: sold whole only.",
                   "एक यूनिट में कितने पीस जो खुले बिक सकें, जैसे 10 गोली वाले पत्ते के लिए 10 (10, 1x10, 10 TAB)। खाली: "
                   "सिर्फ़ पूरा बिकेगा।",
                   "عدد القطع في الوحدة التي تُباع منفردة، مثل 10 لشريط من 10 حبات (10 أو 1x10 أو 10 TAB). فارغ: تُباع "
                   "كاملة فقط."}));
  c.push_back(col("cost", false, false, 13, false,
                  {"purchaseprice", "purchaserate", "costprice", "cost", "buyingprice", "purchasecost", "landingcost",
                   "costrate"},
                  {"Purchase price", "खरीद रेट", "سعر الشراء"},
                  {"What one unit costs you. Used for profit and stock value.",
                   "एक यूनिट आपको कितने में पड़ता है। मुनाफ़ा और स्टॉक वैल्यू इसी से।",
                   "تكلفة الوحدة عليك. تُستخدم للربح وقيمة المخزون."}));
  c.push_back(taxColumn(taxSystem, false));
  c.push_back(hsnColumn(taxSystem));
  c.push_back(col("service", false, false, 12, false,
                  {"service", "isservice", "itemtype", "producttype", "goodsorservice", "goodsservice", "type"},
                  {"Service (Yes/No)", "सेवा (हाँ/नहीं)", "خدمة (نعم/لا)"},
                  {"Yes for work that has no stock, e.g. fitting, repair, delivery charge.",
                   "जिसका स्टॉक नहीं होता उसके लिए हाँ, जैसे फिटिंग, रिपेयर, डिलीवरी चार्ज।",
                   "نعم للأعمال التي ليس لها مخزون، مثل التركيب والتصليح والتوصيل."}));
  // Closing and current stock count as opening stock too, since a stock list from another program
  // shows its quantity under such names. They rank behind the opening words and lose to them if
  // both are present.
  c.push_back(col("qty", false, false, 12, false,
                  {"openingstock", "openingqty", "openingquantity", "openingbalanceqty", "openingstockqty", "stock",
                   "stockqty", "currentstock", "closingstock", "stockinhand", "balanceqty", "availablestock", "qty",
                   "quantity"},
                  {"Opening stock", "शुरुआती स्टॉक", "المخزون الافتتاحي"},
                  {"Quantity in hand on the opening date, in whole units.",
                   "शुरुआती तारीख पर कितना माल है, पूरे नंबर में।", "الكمية الموجودة في تاريخ الافتتاح، بأعداد صحيحة."}));
  // The key "rate" is not a matching word, because FindColumns enters aliases and labels but not
  // keys. Adding "rate" to these aliases at a low rank would take the plain "Rate" heading away
  // from the sale price.
  c.push_back(col("rate", false, false, 12, false,
                  {"openingrate", "openingstockrate", "stockrate", "openingcost", "valuationrate", "openingprice",
                   "atprice"},
                  {"Opening rate", "शुरुआती स्टॉक रेट", "سعر المخزون الافتتاحي"},
                  {"Cost of one unit of the opening stock. Empty: the purchase price.",
                   "शुरुआती स्टॉक की एक यूनिट की लागत। खाली: खरीद रेट।", "تكلفة وحدة المخزون الافتتاحي. فارغ: سعر الشراء."}));
  // Batch is a column of its own so that one item can fill several rows. When RowSignature is
  // given this key, two rows that differ only in batch get different signatures.
  c.push_back(col("batch", false, true, 12, false, {"batchno", "batch", "batchnumber", "lotno", "lot"},
                  {"Batch no.", "बैच नं.", "رقم التشغيلة"},
                  {"For medicines and food. The same item in several batches: one row per batch.",
                   "दवा और खाने के सामान के लिए। एक सामान कई बैच में हो तो हर बैच की अलग लाइन।",
                   "للأدوية والأغذية. الصنف نفسه في عدة تشغيلات: سطر لكل تشغيلة."}));
  c.push_back(col("mfg", false, true, 12, false,
                  {"mfg", "mfgdate", "mfd", "manufacturing", "manufacturingdate", "manufactured", "dom",
                   "productiondate"},
                  {"Mfg date", "निर्माण तिथि", "تاريخ الإنتاج"},
                  {"Month the batch was made. MM/YYYY.", "बैच बनने का महीना। MM/YYYY।", "شهر إنتاج التشغيلة. MM/YYYY."}));
  // Both a month and a full date are legal here. ParseExpiry tries the month layouts first and
  // then falls back to ParseDate, so the two forms in the help give results of different length,
  // "2026-03" and "2026-03-15".
  c.push_back(col("expiry", false, true, 12, false,
                  {"expiry", "expirydate", "exp", "expdate", "expireson", "bestbefore"},
                  {"Expiry", "एक्सपायरी", "تاريخ الانتهاء"},
                  {"MM/YYYY or DD/MM/YYYY.", "MM/YYYY या DD/MM/YYYY।", "MM/YYYY أو DD/MM/YYYY."}));
  // An attribute's name enters the word table at rank 0. An attribute called "Category" therefore
  // takes that heading from the group column, where the word has rank 2, while one called
  // "Barcode" ties at rank 0 and the fixed column keeps it.
  for (const items::AttrDef& a : attrs) {
    Lt help{"Any text.", "कुछ भी लिखें।", "أي نص."};
    if (!a.Options.empty()) {
      std::string list;
      // At most twelve options are listed, to keep the help short. They serve as examples only;
      // nothing in this table limits the cell to them.
      for (std::size_t i = 0; i < a.Options.size() && i < 12; ++i) list += (i ? ", " : "") + a.Options[i];
      help = {"e.g. " + list, "जैसे " + list, "مثل " + list};
    }
    // The prefix keeps attribute keys apart from the fixed keys, none of which has a colon. Using
    // the ID and not the name means a renamed attribute keeps its key.
    c.push_back(col("attr:" + a.ID, false, false, 12, false, {HeadKey(a.Name)}, {a.Name, "", ""}, help));
  }
  return k;
}

ImportKind GroupKind(std::string_view taxSystem) {
  ImportKind k{"groups", "item-groups", {"Item groups", "सामान के ग्रुप", "مجموعات الأصناف"}, {}};
  // In this table "group" and "category" name the row itself, whereas in the item table they point
  // to another record. This works because FindColumns builds its word list from one kind at a
  // time.
  k.Columns.push_back(col("name", true, false, 26, false,
                          {"groupname", "group", "name", "category", "categoryname", "itemgroup", "stockgroup",
                           "productgroup"},
                          {"Group name", "ग्रुप का नाम", "اسم المجموعة"},
                          {"Name of the group, e.g. Grocery.", "ग्रुप का नाम, जैसे Grocery।", "اسم المجموعة، مثل البقالة."}));
  // The parent is given by name in the row, so the words with "under", "parent" or "main" must
  // stay out of the name column above, or a file with both headings could swap them.
  k.Columns.push_back(col("parent", false, false, 26, false,
                          {"undergroup", "under", "parent", "parentgroup", "maingroup", "parentcategory",
                           "maincategory"},
                          {"Under group", "किस ग्रुप के अंदर", "ضمن مجموعة"},
                          {"Empty for a main group. For a sub-group, the name of the group it goes under.",
                           "मुख्य ग्रुप के लिए खाली। सब-ग्रुप के लिए उस ग्रुप का नाम जिसके अंदर है।",
                           "فارغ للمجموعة الرئيسية. للفرعية: اسم المجموعة التي تتبعها."}));
  k.Columns.push_back(taxColumn(taxSystem, true));
  k.Columns.push_back(hsnColumn(taxSystem));
  return k;
}

// Country and tax system change labels and hidden flags only. The keys and aliases are the same
// for each shop, so a file prepared for one country is still recognised in another.
ImportKind PartyKind(std::string_view country, std::string_view taxSystem) {
  ImportKind k{"parties", "parties", {"Customers & suppliers", "ग्राहक और सप्लायर", "العملاء والموردون"}, {}};
  auto& c = k.Columns;
  c.push_back(col("name", true, false, 28, false,
                  {"name", "partyname", "customername", "suppliername", "ledgername", "accountname", "nameofparty",
                   "party", "customer", "supplier", "firmname", "businessname", "companyname", "contactname"},
                  {"Name", "नाम", "الاسم"},
                  {"Customer or supplier name.", "ग्राहक या सप्लायर का नाम।", "اسم العميل أو المورد."}));
  c.push_back(col("mobile", false, true, 15, false,
                  {"mobile", "mobileno", "mobilenumber", "phone", "phoneno", "phonenumber", "contact", "contactno",
                   "contactnumber", "whatsapp", "whatsappno", "cell", "cellno", "telephone", "tel"},
                  {"Mobile", "मोबाइल", "الجوال"},
                  {"10 digits in India. A party already in the shop is matched by mobile, else by name.",
                   "भारत में 10 अंक। दुकान में पहले से मौजूद पार्टी मोबाइल से, नहीं तो नाम से पहचानी जाती है।",
                   "يُعرف الطرف الموجود برقم الجوال، وإلا بالاسم."}));
  // Ledger exports give the account group instead of a type, hence "under" and "group" here.
  // PartyGroup understands the usual values: "Sundry Debtors" reduces to "sundrydebtors" and gives
  // the debtors group.
  c.push_back(col("type", false, false, 20, false,
                  {"type", "partytype", "kind", "customersupplier", "customerorsupplier", "under", "group",
                   "accountgroup", "ledgergroup", "partygroup", "category"},
                  {"Type (Customer/Supplier)", "प्रकार (ग्राहक/सप्लायर)", "النوع (عميل/مورد)"},
                  {"Customer or Supplier. Empty means Customer.", "ग्राहक या सप्लायर (Customer / Supplier)। खाली हो तो ग्राहक।",
                   "عميل أو مورد. فارغ يعني عميل."}));
  // One cell can hold both amount and side. For "1200 Dr", Number skips the letters and gives
  // 1200, and BalanceSide skips the digits and finds "dr".
  c.push_back(col("opening", false, false, 15, false,
                  {"openingbalance", "opening", "openingbal", "openingamount", "balance", "currentbalance",
                   "closingbalance", "outstanding", "balanceamount", "amountdue", "due"},
                  {"Opening balance", "शुरुआती बकाया", "الرصيد الافتتاحي"},
                  {"Amount pending on the opening date. “1200 Dr” or “1200 Cr” also works.",
                   "शुरुआती तारीख पर कितना बकाया था। “1200 Dr” या “1200 Cr” भी लिख सकते हैं।",
                   "المبلغ المستحق في تاريخ الافتتاح. يمكن كتابة 1200 Dr أو 1200 Cr."}));
  c.push_back(col("side", false, false, 12, false,
                  {"drcr", "crdr", "balancetype", "openingtype", "debitcredit", "side", "receivablepayable"},
                  {"Dr / Cr", "लेना / देना (Dr/Cr)", "مدين / دائن (Dr/Cr)"},
                  {"Dr = they owe you (to receive). Cr = you owe them (to pay). Empty: Dr for customers, Cr for "
                   "suppliers.",
                   "Dr = उनसे लेना है। Cr = उन्हें देना है। खाली: ग्राहक का Dr, सप्लायर का Cr।",
                   "Dr = عليه لك (للتحصيل). Cr = لك عليه (للدفع). فارغ: Dr للعميل و Cr للمورد."}));
  // Some files split the balance into two columns instead of giving one amount and a side. This
  // column and the next catch that form; they are hidden, so they matter for matching and are not
  // meant to be shown.
  c.push_back(col("receivable", false, false, 0, true,
                  {"receivable", "receivablebalance", "toreceive", "toreceivebalance", "debit", "debitbalance", "dr"},
                  {"Receivable", "", ""}, {}));
  c.push_back(col("payable", false, false, 0, true,
                  {"payable", "payablebalance", "topay", "topaybalance", "credit", "creditbalance", "cr"},
                  {"Payable", "", ""}, {}));
  // The country is tested before the tax system, so a shop in AE gets the TRN label even when its
  // tax system is "vat".
  Lt taxLabel = country == "IN"   ? Lt{"GSTIN", "", ""}
                : country == "AE" ? Lt{"TRN", "", "الرقم الضريبي (TRN)"}
                : taxSystem == "vat" ? Lt{"VAT number", "VAT नंबर", "الرقم الضريبي"}
                                     : Lt{"Tax number", "टैक्स नंबर", "الرقم الضريبي"};
  c.push_back(col("taxId", false, true, 18, false,
                  {"gstin", "gstno", "gstnumber", "gstinno", "gstinuin", "taxid", "taxno", "taxnumber", "trn", "trnno",
                   "vatno", "vatnumber", "vatin", "vatregno", "uin"},
                  taxLabel,
                  {"Registered party's tax number.", "रजिस्टर्ड पार्टी का टैक्स नंबर (GSTIN)।", "الرقم الضريبي للطرف المسجّل."}));
  // Hidden outside India but still matched, in the same way as the HSN column.
  c.push_back(col("pan", false, true, 13, country != "IN", {"pan", "panno", "pannumber"}, {"PAN", "", ""},
                  {"10 letters and digits.", "10 अक्षर और अंक।", "10 حروف وأرقام."}));
  c.push_back(col("address", false, false, 30, false,
                  {"address", "billingaddress", "address1", "addressline1", "street", "fulladdress"},
                  {"Address", "पता", "العنوان"}, {"Street, area.", "गली, मोहल्ला।", "الشارع والمنطقة."}));
  c.push_back(col("city", false, false, 14, false, {"city", "town", "district"}, {"City", "शहर", "المدينة"},
                  {"City or town.", "शहर या कस्बा।", "المدينة أو البلدة."}));
  c.push_back(col("state", false, false, 14, false,
                  {"state", "statename", "province", "emirate", "region", "county"}, {"State", "राज्य", "المنطقة"},
                  {"State or province.", "राज्य।", "الإمارة أو المنطقة."}));
  // The English label changes with the country, but both "pincode" and "postalcode" are aliases,
  // so either heading is found wherever the shop is.
  c.push_back(col("postal", false, true, 11, false,
                  {"pincode", "pin", "postalcode", "postcode", "zip", "zipcode", "pobox"},
                  {country == "IN" ? "PIN code" : "Postal code", "पिन कोड", "الرمز البريدي"},
                  {"Postal code.", "पिन कोड।", "الرمز البريدي."}));
  c.push_back(col("email", false, false, 22, false, {"email", "emailid", "emailaddress", "mail"},
                  {"Email", "ईमेल", "البريد الإلكتروني"}, {"Email address.", "ईमेल पता।", "البريد الإلكتروني."}));
  // Hidden and matched only if the file brings it. Its English label has the same heading key as
  // the first alias, so it adds no new word.
  c.push_back(col("date", false, false, 0, true,
                  {"openingdate", "openingbalancedate", "asondate", "ason", "balancedate"}, {"Opening date", "", ""},
                  {}));
  return k;
}

// Takes no arguments because nothing in this table depends on the country or the tax system.
ImportKind AccountKind() {
  ImportKind k{"accounts", "accounts", {"Accounts", "खाते", "الحسابات"}, {}};
  auto& c = k.Columns;
  c.push_back(col("name", true, false, 28, false,
                  {"accountname", "ledgername", "name", "ledger", "account", "nameofledger", "particulars", "head",
                   "accounthead"},
                  {"Account name", "खाते का नाम", "اسم الحساب"},
                  {"Expense, income, bank, loan or other ledger, e.g. Shop Rent, HDFC Bank.",
                   "ख़र्च, आमदनी, बैंक, लोन या कोई दूसरा खाता, जैसे दुकान किराया, HDFC Bank।",
                   "حساب مصروف أو إيراد أو بنك أو قرض، مثل إيجار المحل أو حساب البنك."}));
  // The key is "group" here, while the item-group table calls its similar column "parent". Code
  // that reads cells by key has to use the name that belongs to the kind.
  c.push_back(col("group", false, false, 24, false,
                  {"undergroup", "under", "group", "groupname", "accountgroup", "ledgergroup", "parent", "parentgroup",
                   "type", "category"},
                  {"Under group", "किस ग्रुप में", "ضمن المجموعة"},
                  {"Indirect Expenses, Indirect Incomes, Bank Accounts, Cash-in-Hand, Loans (Liability), Fixed Assets, "
                   "Capital Account… or a group you made. Empty means Indirect Expenses.",
                   "Indirect Expenses, Indirect Incomes, Bank Accounts, Cash-in-Hand, Loans (Liability), Fixed Assets, "
                   "Capital Account… या आपका बनाया ग्रुप। खाली हो तो Indirect Expenses।",
                   "Indirect Expenses أو Indirect Incomes أو Bank Accounts أو Cash-in-Hand أو Loans (Liability) أو "
                   "Fixed Assets… أو مجموعة أنشأتها. فارغ يعني Indirect Expenses."}));
  // As in the party table, the cell may carry its own Dr or Cr. Several of the wider words used
  // there, such as "outstanding" and "due", are absent, so those headings are ignored for
  // accounts.
  c.push_back(col("opening", false, false, 15, false,
                  {"openingbalance", "opening", "openingbal", "openingamount", "balance", "closingbalance"},
                  {"Opening balance", "शुरुआती बैलेंस", "الرصيد الافتتاحي"},
                  {"Balance on the opening date, for bank, cash, loan, asset and capital accounts. Income and expense "
                   "accounts start at zero. “1200 Dr” or “1200 Cr” also works.",
                   "शुरुआती तारीख पर बैलेंस — बैंक, कैश, लोन, एसेट और कैपिटल खातों के लिए। आमदनी और ख़र्च के खाते शून्य से "
                   "शुरू होते हैं। “1200 Dr” या “1200 Cr” भी लिख सकते हैं।",
                   "الرصيد في تاريخ الافتتاح لحسابات البنك والنقد والقروض والأصول ورأس المال. حسابات الإيرادات "
                   "والمصروفات تبدأ من الصفر. يمكن كتابة 1200 Dr أو 1200 Cr."}));
  c.push_back(col("side", false, false, 12, false,
                  {"drcr", "crdr", "balancetype", "openingtype", "debitcredit", "side"},
                  {"Dr / Cr", "Dr / Cr", "مدين / دائن (Dr/Cr)"},
                  {"Dr for money you have or are owed (bank, cash, assets). Cr for money you owe (loans, capital). "
                   "Empty: Dr for assets, Cr for loans and capital.",
                   "Dr = आपके पास या आपको मिलना है (बैंक, कैश, एसेट)। Cr = आपको देना है (लोन, कैपिटल)। खाली: एसेट का Dr, "
                   "लोन और कैपिटल का Cr।",
                   "Dr للمال الذي لديك (بنك، نقد، أصول). Cr لما عليك (قروض، رأس مال). فارغ: Dr للأصول و Cr للقروض "
                   "ورأس المال."}));
  // Catches lists with separate debit and credit amounts, as in a trial balance. The short words
  // "dr" and "cr" belong to these two columns, while the combined "drcr" goes to the side column.
  c.push_back(col("debit", false, false, 0, true, {"debit", "debitbalance", "dr", "openingdebit"},
                  {"Debit", "", ""}, {}));
  c.push_back(col("credit", false, false, 0, true, {"credit", "creditbalance", "cr", "openingcredit"},
                  {"Credit", "", ""}, {}));
  c.push_back(col("date", false, false, 0, true,
                  {"openingdate", "openingbalancedate", "asondate", "ason", "balancedate"}, {"Opening date", "", ""},
                  {}));
  return k;
}

// ---- Header matching ----------------------------------------------------------

namespace {

// The column is an index into the kind's Columns. A lower rank is a better match.
struct Hit {
  int column = 0;
  int rank = 0;
};

// Spreadsheets and web pages often pad cells with no-break spaces. They become plain blanks before
// the trim, so a cell holding nothing else turns out empty and its row can count as blank. The
// length 2 is the size of that character in UTF-8.
std::string cellText(std::string_view s) {
  if (s.find("\u00A0") == std::string_view::npos) return core::TrimSpace(s);
  std::string t(s);
  for (std::size_t at = t.find("\u00A0"); at != std::string::npos; at = t.find("\u00A0", at)) t.replace(at, 2, " ");
  return core::TrimSpace(t);
}

}  // namespace

// A column the file lacks, a row cut short and a blank cell all give "", so callers need no bounds
// checks but cannot tell the three apart.
std::string Table::cell(const std::vector<std::string>& row, std::string_view key) const {
  auto it = Index.find(key);
  if (it == Index.end() || it->second >= static_cast<int>(row.size())) return "";
  return cellText(row[static_cast<std::size_t>(it->second)]);
}

// Calls fn for the rows that carry data and returns how many there are. Counting goes on past
// kMaxRows although fn is no longer called, so a caller can see from the result that rows were
// left out.
int Table::dataRows(const std::function<void(int, const std::vector<std::string>&)>& fn) const {
  int count = 0;
  for (std::size_t j = 0; j < Rows.size(); ++j) {
    const auto& row = Rows[j];
    bool any = false;
    // Only matched columns are looked at. A row whose text stands entirely in ignored columns is
    // treated as blank.
    for (const auto& [key, at] : Index)
      if (at < static_cast<int>(row.size()) && !cellText(row[static_cast<std::size_t>(at)]).empty()) {
        any = true;
        break;
      }
    if (!any) continue;
    // Exported lists often end in a sum line, which would otherwise be imported as a record named
    // "Total". The heading key makes "Grand Total" and "GRAND TOTAL:" the same word.
    std::string name = HeadKey(cell(row, "name"));
    if (name == "total" || name == "grandtotal" || name == "कुल" || name == "الإجمالي") continue;
    ++count;
    // Gives the row number a user sees in the spreadsheet. Head counts from 0 and Rows starts just
    // below it, so with the header in the first row, j = 0 gives 2. Skipped rows advance j too,
    // which keeps later numbers right.
    if (count <= kMaxRows) fn(Head + static_cast<int>(j) + 2, row);
  }
  return count;
}

// First builds a map from each known word to its column and rank, then takes the first row that
// holds the required heading as the header. The result has its own copy of the rows below it.
Found FindColumns(const std::vector<std::vector<std::string>>& rows, std::string_view lang, const ImportKind& kind) {
  std::unordered_map<std::string, Hit> words;
  auto enter = [&](const std::string& w, int column, int rank) {
    if (w.empty()) return;
    auto [it, fresh] = words.try_emplace(w, Hit{column, rank});
    // A strictly lower rank is needed to take a word over, so on a tie the column entered first
    // keeps it.
    if (!fresh && rank < it->second.rank) it->second = Hit{column, rank};
  };
  int required = -1;
  for (std::size_t i = 0; i < kind.Columns.size(); ++i) {
    const Column& c = kind.Columns[i];
    if (c.Required && required < 0) required = static_cast<int>(i);
    int rank = 0;
    for (const auto& a : c.Aliases) enter(a, static_cast<int>(i), rank++);
    // A label that equals an alias keeps that alias's (lower) rank.
    for (const std::string* l : {&c.Label.En, &c.Label.Hi, &c.Label.Ar}) enter(HeadKey(*l), static_cast<int>(i), rank++);
  }
  // Files often start with a shop name, a period or blank lines, so the header is looked for in
  // the first 20 rows and not just in the first.
  const std::size_t look = std::min<std::size_t>(rows.size(), 20);
  for (std::size_t r = 0; r < look; ++r) {
    std::map<int, std::pair<int, int>> taken;  // column to (cell, rank)
    const auto& row = rows[r];
    for (std::size_t x = 0; x < row.size(); ++x) {
      auto w = words.find(HeadKey(row[x]));
      if (w == words.end()) continue;
      auto t = taken.find(w->second.column);
      // Two headings may lead to one column. "Rate" and "Sale price" both mean price; the second
      // has rank 0 and wins wherever it stands. With equal ranks the leftmost cell stays.
      if (t == taken.end() || w->second.rank < t->second.second)
        taken[w->second.column] = {static_cast<int>(x), w->second.rank};
    }
    // Without the required heading a row is not taken as the header, even if other words match.
    // This keeps a title line containing a word such as "Stock" from being mistaken for it.
    if (!taken.count(required)) continue;
    Found f;
    f.table.Head = static_cast<int>(r);
    for (const Column& c : kind.Columns) f.table.Keys.push_back(c.Key);
    f.table.Rows.assign(rows.begin() + static_cast<std::ptrdiff_t>(r) + 1, rows.end());
    std::vector<bool> used(row.size(), false);
    // The map is ordered by column number, so the reported matches follow the kind's table and not
    // the order of the file.
    for (const auto& [column, at] : taken) {
      const Column& c = kind.Columns[static_cast<std::size_t>(column)];
      f.table.Index[c.Key] = at.first;
      used[static_cast<std::size_t>(at.first)] = true;
      f.Columns.push_back({core::TrimSpace(row[static_cast<std::size_t>(at.first)]), c.Label.in(lang)});
    }
    for (std::size_t x = 0; x < row.size(); ++x) {
      std::string t = core::TrimSpace(row[x]);
      // Headings that were recognised but lost to a better one are listed here as well, so the
      // user can learn that they were not read.
      if (!used[x] && !t.empty()) f.Ignored.push_back(t);
    }
    return f;
  }
  // The max keeps the index at 0 when no column is marked required, since -1 would reach outside
  // the vector. The kind must have at least one column.
  const std::string& label = kind.Columns[static_cast<std::size_t>(std::max(required, 0))].Label.in(lang);
  throw core::InvalidError(core::Format(
      "No “%s” column was found in the file. Download the sample file to see the headings.", label));
}

std::string ExampleKey(std::string_view kindWord, std::string_view name, std::string_view extra) {
  std::string out(kindWord);
  // The zero byte marks where one part ends. Without it "ab" + "c" and "a" + "bc" would give the
  // same key. It is pushed as a character because appending the literal "\0" would add nothing.
  out.push_back('\0');
  out += LowerText(core::TrimSpace(name));
  out.push_back('\0');
  out.append(extra);
  return out;
}

// Builds a text that is equal for two rows saying the same thing in different writing. Parts
// follow the order of keys, so signatures can be compared only if both were made with the same
// list. The name is left out.
std::string RowSignature(const std::vector<std::string>& keys,
                         const std::function<std::string(std::string_view)>& cellOf) {
  // These must match the column keys above. A numeric column missing from this set is compared as
  // text, and then "5" and "5.00" count as different.
  static const std::set<std::string, std::less<>> kNumbers = {"price", "cost", "rate",       "mrp",     "opening",
                                                              "qty",   "tax",  "receivable", "payable", "debit",
                                                              "credit"};
  std::string out;
  for (const std::string& key : keys) {
    if (key == "name") continue;
    std::string text = cellOf(key);
    std::string form = LowerText(text);
    if (kNumbers.count(key)) {
      NumberCell n = Number(text);
      // "1,200.00" and "1200" both become the same short number. A blank or unreadable cell keeps
      // its lower-case text, so two different unreadable texts still differ.
      if (n.Present && n.Err.empty()) form = core::ShortestDouble(n.Value);
    } else if (key == "expiry" || key == "mfg" || key == "date") {
      DateCell d = ParseExpiry(text);
      // "03/2026" and "Mar 2026" both become "2026-03". A blank cell has no error either and gives
      // an empty form, while text that is no date stays as typed, in lower case.
      if (d.Err.empty()) form = d.Date;
    } else if (key == "mobile") {
      form = accounts::NormalizeMobile(text);
    }
    out += key;
    out.push_back('=');
    out += form;
    out.push_back('\0');
  }
  return out;
}

}  // namespace zlm::imports
