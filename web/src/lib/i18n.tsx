import { createContext, useContext } from 'react';
import type { Text } from './types';

// The screen's words in the three languages; a missing one falls back to English.
export type Lang = 'en' | 'hi' | 'ar';

const words = {
  setupTitle: ['Set up your shop', 'अपनी दुकान सेट करें', 'إعداد متجرك'],
  shopName: ['Shop name', 'दुकान का नाम', 'اسم المتجر'],
  businessType: ['Business type', 'व्यापार का प्रकार', 'نوع النشاط'],
  currency: ['Currency', 'मुद्रा', 'العملة'],
  taxSystem: ['Tax', 'कर', 'الضريبة'],
  language: ['Language', 'भाषा', 'اللغة'],
  start: ['Start billing', 'बिलिंग शुरू करें', 'ابدأ الفوترة'],
  save: ['Save', 'सेव करें', 'حفظ'],
  saved: ['Saved', 'सेव हो गया', 'تم الحفظ'],
  signIn: ['Sign in', 'साइन इन', 'تسجيل الدخول'],
  signOut: ['Sign out', 'साइन आउट', 'تسجيل الخروج'],
  whoAreYou: ['Who is billing?', 'कौन बिल बना रहा है?', 'من يصدر الفاتورة؟'],
  pin: ['PIN', 'पिन', 'الرمز'],
  wait: ['Too many wrong PINs. Try again in %s s.', 'बहुत गलत पिन। %s सेकंड बाद कोशिश करें।', 'رموز خاطئة كثيرة. حاول بعد %s ث.'],
  forgotPin: ['Forgot the owner PIN?', 'मालिक का पिन भूल गए?', 'نسيت رمز المالك؟'],
  recoveryKey: ['Recovery Key', 'रिकवरी की', 'مفتاح الاسترداد'],
  newPin: ['New PIN', 'नया पिन', 'رمز جديد'],
  resetPin: ['Reset PIN', 'पिन बदलें', 'إعادة تعيين الرمز'],
  counter: ['Counter', 'काउंटर', 'الكاشير'],
  items: ['Items', 'सामान', 'الأصناف'],
  bills: ['Bills', 'बिल', 'الفواتير'],
  shop: ['Shop', 'दुकान', 'المتجر'],
  users: ['Users', 'यूज़र', 'المستخدمون'],
  scanOrSearch: ['Scan or search item', 'स्कैन करें या सामान खोजें', 'امسح أو ابحث عن صنف'],
  item: ['Item', 'सामान', 'الصنف'],
  qty: ['Qty', 'मात्रा', 'الكمية'],
  loose: ['Loose', 'खुला', 'مفرد'],
  price: ['Price', 'दाम', 'السعر'],
  disc: ['Disc', 'छूट', 'خصم'],
  tax: ['Tax', 'कर', 'ضريبة'],
  amount: ['Amount', 'रकम', 'المبلغ'],
  gross: ['Gross', 'कुल', 'الإجمالي'],
  billDisc: ['Bill discount', 'बिल छूट', 'خصم الفاتورة'],
  roundOff: ['Round off', 'राउंड ऑफ', 'التقريب'],
  total: ['Total', 'कुल रकम', 'المجموع'],
  mobile: ['Customer mobile', 'ग्राहक मोबाइल', 'جوال العميل'],
  customer: ['Customer name', 'ग्राहक का नाम', 'اسم العميل'],
  cash: ['Cash', 'नकद', 'نقدًا'],
  upi: ['UPI', 'यूपीआई', 'تحويل'],
  card: ['Card', 'कार्ड', 'بطاقة'],
  saveBill: ['Save bill', 'बिल सेव करें', 'حفظ الفاتورة'],
  newBill: ['New bill', 'नया बिल', 'فاتورة جديدة'],
  print: ['Print', 'प्रिंट', 'طباعة'],
  billSaved: ['Bill %s saved', 'बिल %s सेव हुआ', 'تم حفظ الفاتورة %s'],
  notFoundCode: ['No item has the code %s', 'कोड %s का कोई सामान नहीं', 'لا صنف بالرمز %s'],
  offline: ['The main computer cannot be reached. Nothing typed here is lost; it is sent when the connection is back.', 'मुख्य कंप्यूटर से संपर्क नहीं। यहाँ लिखा कुछ नहीं खोएगा; जुड़ते ही भेजा जाएगा।', 'تعذر الوصول إلى الحاسوب الرئيسي. لن يضيع شيء مما كتبته هنا؛ سيرسل عند عودة الاتصال.'],
  waitingBills: ['%s bills wait to be sent', '%s बिल भेजने बाकी', '%s فواتير بانتظار الإرسال'],
  search: ['Search', 'खोजें', 'بحث'],
  newItem: ['New item', 'नया सामान', 'صنف جديد'],
  name: ['Name', 'नाम', 'الاسم'],
  group: ['Group', 'समूह', 'المجموعة'],
  unit: ['Unit', 'इकाई', 'الوحدة'],
  mrp: ['MRP', 'एमआरपी', 'السعر الأقصى'],
  taxRate: ['Tax %', 'कर %', 'الضريبة %'],
  barcode: ['Barcode', 'बारकोड', 'الباركود'],
  hsn: ['HSN', 'एचएसएन', 'HSN'],
  variants: ['Sizes and colours', 'साइज़ और रंग', 'المقاسات والألوان'],
  size: ['Size', 'साइज़', 'المقاس'],
  colour: ['Colour', 'रंग', 'اللون'],
  add: ['Add', 'जोड़ें', 'إضافة'],
  cancel: ['Cancel', 'रद्द करें', 'إلغاء'],
  from: ['From', 'से', 'من'],
  to: ['To', 'तक', 'إلى'],
  unpaid: ['Unpaid', 'बकाया', 'غير مدفوع'],
  download: ['Download workbook', 'वर्कबुक डाउनलोड', 'تنزيل المصنف'],
  billNo: ['Bill no.', 'बिल नं.', 'رقم الفاتورة'],
  date: ['Date', 'तारीख', 'التاريخ'],
  party: ['Party', 'पार्टी', 'الطرف'],
  due: ['Due', 'बाकी', 'المستحق'],
  paid: ['Paid', 'भुगतान', 'المدفوع'],
  more: ['More', 'और', 'المزيد'],
  close: ['Close', 'बंद करें', 'إغلاق'],
  address: ['Address', 'पता', 'العنوان'],
  phone: ['Phone', 'फ़ोन', 'الهاتف'],
  email: ['Email', 'ईमेल', 'البريد'],
  taxId: ['GSTIN / Tax number', 'जीएसटीआईएन / कर नंबर', 'الرقم الضريبي'],
  state: ['State', 'राज्य', 'المنطقة'],
  country: ['Country', 'देश', 'الدولة'],
  priceMode: ['Prices include tax', 'दाम में कर शामिल', 'الأسعار شاملة الضريبة'],
  roundTo: ['Round bill to', 'बिल राउंड करें', 'تقريب الفاتورة إلى'],
  loginMode: ['Sign-in', 'साइन-इन', 'تسجيل الدخول'],
  modeOff: ['No PIN needed', 'पिन नहीं चाहिए', 'بدون رمز'],
  modePhones: ['PIN on phones', 'फ़ोन पर पिन', 'رمز على الهواتف'],
  modeAll: ['PIN everywhere', 'हर जगह पिन', 'رمز في كل مكان'],
  role: ['Role', 'भूमिका', 'الدور'],
  rights: ['Rights', 'अधिकार', 'الصلاحيات'],
  noTax: ['No tax', 'कोई कर नहीं', 'بدون ضريبة'],
  working: ['Working…', 'काम हो रहा है…', 'جارٍ العمل…'],
  edit: ['Edit', 'बदलें', 'تعديل'],
  cancelBill: ['Cancel bill', 'बिल रद्द करें', 'إلغاء الفاتورة'],
  returnGoods: ['Return goods', 'माल वापसी', 'إرجاع بضاعة'],
  status: ['Status', 'स्थिति', 'الحالة'],
  noStatus: ['No status', 'कोई स्थिति नहीं', 'بلا حالة'],
  'st.pending': ['Pending', 'बाकी', 'قيد الانتظار'],
  'st.ready': ['Ready', 'तैयार', 'جاهز'],
  'st.delayed': ['Delayed', 'देर', 'متأخر'],
  'st.delivered': ['Delivered', 'दे दिया', 'تم التسليم'],
  refund: ['Money given back', 'लौटाई रकम', 'المبلغ المسترد'],
  refundMode: ['Given back by', 'किस तरह लौटाया', 'طريقة الإرجاع'],
  reason: ['Reason', 'कारण', 'السبب'],
  cancelDate: ['Cancel date', 'रद्द करने की तारीख', 'تاريخ الإلغاء'],
  confirmCancel: ['Cancel this bill', 'यह बिल रद्द करें', 'ألغِ هذه الفاتورة'],
  keepBill: ['Keep the bill', 'बिल रहने दें', 'أبقِ الفاتورة'],
  cancelled: ['Cancelled %s', '%s को रद्द', 'أُلغيت %s'],
  sold: ['Sold', 'बेचा', 'المباع'],
  canReturn: ['Can return', 'लौट सकता है', 'يمكن إرجاعه'],
  returnQty: ['Return', 'वापसी', 'إرجاع'],
  saveReturn: ['Save return', 'वापसी सेव करें', 'حفظ الإرجاع'],
  returnSaved: ['Return %s saved', 'वापसी %s सेव हुई', 'تم حفظ الإرجاع %s'],
  nothingToReturn: ['Type how many of an item come back.', 'बताएँ कितना सामान वापस आया।', 'اكتب كمية الصنف المرتجع.'],
  returnOf: ['Return of %s', '%s की वापसी', 'إرجاع %s'],
  editing: ['Changing bill %s', 'बिल %s बदल रहे हैं', 'تعديل الفاتورة %s'],
  saveChanges: ['Save changes', 'बदलाव सेव करें', 'حفظ التغييرات'],
  stopEditing: ['Leave unchanged', 'बिना बदले छोड़ें', 'اترك دون تغيير'],
  billChanged: ['Bill %s changed', 'बिल %s बदला गया', 'تم تعديل الفاتورة %s'],
  photo: ['Photo', 'फ़ोटो', 'الصورة'],
  uploadPhoto: ['Upload photo (JPEG)', 'फ़ोटो लगाएँ (JPEG)', 'رفع صورة (JPEG)'],
  removePhoto: ['Remove photo', 'फ़ोटो हटाएँ', 'إزالة الصورة'],
  noPhoto: ['No photo', 'कोई फ़ोटो नहीं', 'لا صورة'],
  notJpeg: ['Please choose a JPEG photo.', 'कृपया JPEG फ़ोटो चुनें।', 'يرجى اختيار صورة JPEG.'],
  saveItemFirst: ['Save the item first, then add its photo.', 'पहले सामान सेव करें, फिर फ़ोटो लगाएँ।', 'احفظ الصنف أولًا ثم أضف صورته.'],
  printer: ['Printer', 'प्रिंटर', 'الطابعة'],
  browserPrint: ["This device's print dialog", 'इस डिवाइस का प्रिंट', 'نافذة الطباعة في هذا الجهاز'],
  autoPrinter: ['Main computer: usual printer', 'मुख्य कंप्यूटर: सामान्य प्रिंटर', 'الحاسوب الرئيسي: الطابعة المعتادة'],
  printedOn: ['Printed on %s', '%s पर प्रिंट हुआ', 'طُبعت على %s'],
  savedTo: ['Saved to %s', '%s में सेव हुआ', 'حُفظت في %s'],
  printing: ['Printing…', 'प्रिंट हो रहा है…', 'جارٍ الطباعة…'],
  offlinePrinter: ['(offline)', '(बंद)', '(غير متصلة)'],
  knownCustomer: ['Known customer · balance %s', 'पुराने ग्राहक · बाकी %s', 'عميل معروف · الرصيد %s'],
  addTag: ['Add', 'जोड़ें', 'إضافة'],
  typeTag: ['Type and press Enter', 'लिखें और Enter दबाएँ', 'اكتب واضغط Enter'],
  remove: ['Remove', 'हटाएँ', 'إزالة'],
  addName: ['Add “%s”', '“%s” जोड़ें', 'إضافة “%s”'],
  farRows: ['Distance', 'दूर का', 'بعيد'],
  nearRows: ['Near', 'पास का', 'قريب'],
  badPower: ['%s: from %s to %s in steps of 0.25', '%s: %s से %s तक, 0.25 के कदम', '%s: من %s إلى %s بخطوات 0.25'],
  badAxis: ['AXIS: a whole number from 0 to 180', 'AXIS: 0 से 180 तक पूरी संख्या', 'AXIS: عدد صحيح من 0 إلى 180'],
  pageNotOpened: ['The bill page could not be opened.', 'बिल का पेज नहीं खुला।', 'تعذر فتح صفحة الفاتورة.'],
  pageNotDrawn: ['The bill page could not be drawn for the printer.', 'प्रिंटर के लिए बिल का पेज नहीं बन सका।', 'تعذر رسم صفحة الفاتورة للطابعة.'],
  photoUnreadable: ['This photo could not be read. Please try another photo.', 'यह फ़ोटो पढ़ी नहीं जा सकी। कृपया दूसरी फ़ोटो चुनें।', 'تعذرت قراءة هذه الصورة. يرجى تجربة صورة أخرى.'],
  photoTooBig: ['The photo is too big. Please try another photo.', 'फ़ोटो बहुत बड़ी है। कृपया दूसरी फ़ोटो चुनें।', 'الصورة كبيرة جدًا. يرجى تجربة صورة أخرى.'],
  fillIn: ['%s: please fill this in.', '%s: कृपया भरें।', '%s: يرجى ملء هذا الحقل.'],
  voucherTypes: ['Bills and vouchers this user may save', 'यह यूज़र कौन से बिल और वाउचर सेव कर सकता है', 'الفواتير والسندات التي يحفظها هذا المستخدم'],
  'v.sale': ['Sale bill', 'बिक्री बिल', 'فاتورة بيع'],
  'v.sale_order': ['Sale order', 'बिक्री ऑर्डर', 'طلب بيع'],
  'v.sale_challan': ['Delivery challan', 'डिलीवरी चालान', 'إذن تسليم'],
  'v.purchase': ['Purchase bill', 'खरीद बिल', 'فاتورة شراء'],
  'v.purchase_order': ['Purchase order', 'खरीद ऑर्डर', 'طلب شراء'],
  'v.purchase_challan': ['Goods received challan', 'माल प्राप्ति चालान', 'إذن استلام'],
  'v.sale_return': ['Sale return', 'बिक्री वापसी', 'مرتجع بيع'],
  'v.sale_challan_return': ['Delivery challan return', 'डिलीवरी चालान वापसी', 'مرتجع إذن تسليم'],
  'v.purchase_return': ['Purchase return', 'खरीद वापसी', 'مرتجع شراء'],
  'v.purchase_challan_return': ['Goods received challan return', 'माल प्राप्ति चालान वापसी', 'مرتجع إذن استلام'],
  'v.payment': ['Payment', 'भुगतान वाउचर', 'سند صرف'],
  'v.receipt': ['Receipt', 'रसीद वाउचर', 'سند قبض'],
  'v.contra': ['Cash and bank transfer', 'नकद-बैंक ट्रांसफ़र', 'تحويل بين النقد والبنك'],
  'v.journal': ['Journal', 'जर्नल', 'قيد يومية'],
  purchaseNeedsCost: ['Purchase bills need “See costs and profit”.', 'खरीद बिल के लिए “लागत और मुनाफ़ा देखें” चाहिए।', 'فواتير الشراء تحتاج «رؤية التكلفة والربح».'],
  'r.bills': ['See the bill list and change bill statuses', 'बिल सूची देखें और बिल की स्थिति बदलें', 'رؤية قائمة الفواتير وتغيير حالتها'],
  'r.items': ['See stock reports, batches, barcodes and audits', 'स्टॉक रिपोर्ट, बैच, बारकोड और जाँच देखें', 'رؤية تقارير المخزون والدفعات والباركود والجرد'],
  'r.parties': ['Edit customers and suppliers, see their ledgers', 'ग्राहक और सप्लायर बदलें, उनके खाते देखें', 'تعديل العملاء والموردين ورؤية حساباتهم'],
  'r.accounts': ['Use accounts, ledgers and tax reports', 'खाते, लेजर और कर रिपोर्ट देखें', 'استخدام الحسابات والدفاتر وتقارير الضريبة'],
  'r.today': ["See the day's sales summary", 'दिन की बिक्री का सार देखें', 'رؤية ملخص مبيعات اليوم'],
  'r.backdate': ['Date a bill before today', 'आज से पहले की तारीख़ का बिल', 'تأريخ فاتورة قبل اليوم'],
  'r.seeCost': ['See costs, purchase rates and profit', 'लागत, खरीद दाम और मुनाफ़ा देखें', 'رؤية التكلفة وأسعار الشراء والربح'],
  'r.export': ['Download workbooks, print and export reports', 'वर्कबुक डाउनलोड, रिपोर्ट प्रिंट और एक्सपोर्ट', 'تنزيل المصنفات وطباعة التقارير وتصديرها'],
  'r.discount': ['Give discounts', 'छूट दें', 'منح الخصومات'],
  'r.maxDiscount': ['Largest discount, % of the bill (0 = no limit)', 'सबसे बड़ी छूट, बिल का % (0 = कोई सीमा नहीं)', 'أكبر خصم، % من الفاتورة (0 = بلا حد)'],
  'r.editPrice': ["Change an item's rate on a bill", 'बिल पर सामान का दाम बदलें', 'تغيير سعر الصنف في الفاتورة'],
  'r.editBills': ['Edit and cancel saved bills', 'सेव हुए बिल बदलें और रद्द करें', 'تعديل الفواتير المحفوظة وإلغاؤها'],
  'r.editItems': ['Add and edit items and groups', 'सामान और समूह जोड़ें और बदलें', 'إضافة الأصناف والمجموعات وتعديلها'],
  'r.newItems': ['Add new items while billing', 'बिल बनाते समय नया सामान जोड़ें', 'إضافة أصناف جديدة أثناء الفوترة'],
  'r.remote': ['Open the shop from outside', 'बाहर से दुकान खोलें', 'فتح المتجر من الخارج'],
  job: ['Job', 'काम', 'الوظيفة'],
  'job.none': ['Counter and office', 'काउंटर और ऑफ़िस', 'الكاشير والمكتب'],
  'job.waiter': ['Waiter', 'वेटर', 'نادل'],
  'job.kitchen': ['Kitchen', 'रसोई', 'المطبخ'],
  jobOnly: ['A waiter or kitchen hand has no other rights.', 'वेटर या रसोई वाले के और कोई अधिकार नहीं होते।', 'ليس للنادل أو عامل المطبخ صلاحيات أخرى.'],
  active: ['May sign in', 'साइन इन कर सकता है', 'يمكنه تسجيل الدخول'],
  stopped: ['Stopped', 'रोका गया', 'موقوف'],
  owner: ['Owner', 'मालिक', 'المالك'],
  keys: ['Keys: Enter adds · ↑ ↓ choose from the list · Esc clears · F2 saves · F4 prints the saved bill', 'कुंजियाँ: Enter जोड़े · ↑ ↓ सूची से चुनें · Esc साफ़ करे · F2 सेव करे · F4 सेव हुआ बिल प्रिंट करे', 'المفاتيح: Enter يضيف · ↑ ↓ للاختيار من القائمة · Esc يمسح · F2 يحفظ · F4 يطبع الفاتورة المحفوظة'],
  badQty: ['%s: the quantity must be a number above 0, with at most 3 decimals.', '%s: मात्रा 0 से बड़ी संख्या हो, ज़्यादा से ज़्यादा 3 दशमलव।', '%s: يجب أن تكون الكمية رقمًا أكبر من 0 بثلاث خانات عشرية على الأكثر.'],
  badAmount: ['%s: type an amount of 0 or more, like 120.50.', '%s: 0 या उससे ज़्यादा रकम लिखें, जैसे 120.50।', '%s: اكتب مبلغًا 0 أو أكثر، مثل 120.50.'],
  pinKept: ['Leave empty to keep the PIN', 'पिन वही रखने के लिए खाली छोड़ें', 'اتركه فارغًا للإبقاء على الرمز'],
  // The books: parties and their ledgers.
  parties: ['Parties', 'पार्टियाँ', 'الأطراف'],
  toReceive: ['to receive', 'लेना है', 'مستحق لنا'],
  toPay: ['to pay', 'देना है', 'مستحق علينا'],
  opening: ['Opening balance', 'शुरुआती बाकी', 'الرصيد الافتتاحي'],
  openingDate: ['Opening date', 'शुरुआती तारीख', 'تاريخ الافتتاح'],
  closing: ['Closing balance', 'अंतिम बाकी', 'الرصيد الختامي'],
  city: ['City', 'शहर', 'المدينة'],
  countryCode: ['Country (2 letters)', 'देश (2 अक्षर)', 'الدولة (حرفان)'],
  newParty: ['New party', 'नई पार्टी', 'طرف جديد'],
  editParty: ['Change party', 'पार्टी बदलें', 'تعديل الطرف'],
  mobileNo: ['Mobile', 'मोबाइल', 'الجوال'],
  customers: ['Customers', 'ग्राहक', 'العملاء'],
  suppliers: ['Suppliers', 'सप्लायर', 'الموردون'],
  ledger: ['Ledger', 'खाता', 'دفتر الأستاذ'],
  fold: ['Show', 'दिखाएँ', 'العرض'],
  eachEntry: ['Each entry', 'हर एंट्री', 'كل قيد'],
  byDay: ['Day by day', 'दिन के हिसाब से', 'يومًا بيوم'],
  byMonth: ['Month by month', 'महीने के हिसाब से', 'شهرًا بشهر'],
  debit: ['Debit', 'नामे', 'مدين'],
  credit: ['Credit', 'जमा', 'دائن'],
  entries: ['Entries', 'एंट्री', 'القيود'],
  balance: ['Balance', 'बाकी', 'الرصيد'],
  voucherNo: ['No.', 'नं.', 'الرقم'],
  particulars: ['Particulars', 'विवरण', 'البيان'],
  history: ['Visits', 'आना-जाना', 'الزيارات'],
  visits: ['Visits', 'बार आए', 'عدد الزيارات'],
  spent: ['Spent', 'खर्च किया', 'المصروف'],
  firstVisit: ['First', 'पहली बार', 'الأولى'],
  lastVisit: ['Last', 'आखिरी बार', 'الأخيرة'],
  show: ['Show', 'दिखाएँ', 'العرض'],
  allParties: ['All parties', 'सभी पार्टियाँ', 'كل الأطراف'],
  withBalance: ['With a balance', 'जिनका बाकी है', 'ذوو رصيد'],
  dues: ['Unpaid bills', 'बकाया बिल', 'الفواتير غير المدفوعة'],
  freeIn: ['Money received, not against a bill', 'बिना बिल के मिली रकम', 'مبالغ مقبوضة غير مربوطة بفاتورة'],
  freeOut: ['Money paid, not against a bill', 'बिना बिल के दी रकम', 'مبالغ مدفوعة غير مربوطة بفاتورة'],
  linkFree: ['Settle free money against the oldest bills', 'बची रकम पुराने बिलों में लगाएँ', 'سدّد المبالغ الحرة من أقدم الفواتير'],
  freeLinked: ['Free money settled against the bills', 'बची रकम बिलों में लग गई', 'سُددت المبالغ الحرة من الفواتير'],
  against: ['Against', 'इसके बदले', 'مقابل'],
  againstBill: ['Against the bill', 'बिल के बदले', 'مقابل الفاتورة'],
  takeMoney: ['Take money', 'रकम लें', 'استلام مبلغ'],
  payMoney: ['Pay money', 'रकम दें', 'دفع مبلغ'],
  moneyAccount: ['Cash or bank', 'नकद या बैंक', 'نقد أو بنك'],
  narration: ['Narration', 'विवरण', 'البيان'],
  badMoney: ['%s: type an amount such as 1250.50', '%s: 1250.50 जैसी रकम लिखें', '%s: اكتب مبلغًا مثل 1250.50'],
  voucherSaved: ['Voucher %s saved', 'वाउचर %s सेव हुआ', 'تم حفظ السند %s'],
  // The counter's day, print settings, bill filters and the item's own fields.
  subtotal: ['Subtotal', 'उप-योग', 'المجموع الفرعي'],
} satisfies Record<string, readonly [string, string, string]>;

// A key of the table: a typo is a type error, never a key shown on screen.
export type WordKey = keyof typeof words;

// For keys made from data (a status id): whether the table has it.
export const isWordKey = (k: string): k is WordKey => Object.prototype.hasOwnProperty.call(words, k);

const index: Record<Lang, number> = { en: 0, hi: 1, ar: 2 };

export function word(lang: Lang, key: WordKey, ...args: (string | number)[]): string {
  const row: readonly string[] = words[key];
  let s = row[index[lang]] || row[0];
  for (const a of args) s = s.replace('%s', String(a));
  return s;
}

// A text of the masks (by language) in the screen's language.
export function textIn(t: Text | undefined, lang: Lang): string {
  if (!t) return '';
  return t[lang] || t.en || '';
}

export const isRTL = (lang: Lang) => lang === 'ar';

export function asLang(s: string | undefined): Lang {
  return s === 'hi' || s === 'ar' ? s : 'en';
}

// A problem found here rather than on the main computer: its words are
// looked up in the screen's language where it is shown.
export class Problem extends Error {
  key: WordKey;
  constructor(key: WordKey) {
    super(word('en', key));
    this.key = key;
  }
}

export const LangContext = createContext<Lang>('en');

export function useWords() {
  const lang = useContext(LangContext);
  const t = (key: WordKey, ...args: (string | number)[]) => word(lang, key, ...args);
  // An error's sentence: the server's as it came, one of ours in this language.
  const say = (e: unknown) => (e instanceof Problem ? t(e.key) : (e as Error).message);
  return { lang, t, say };
}
