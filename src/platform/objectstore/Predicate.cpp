/*
 * Turns predicate text into a tree of Predicate nodes, writes such a tree back as text, and
 * evaluates it in memory by SQL's rules for NULL. Text passes through the Lexer, which makes a
 * token list, and then the Parser, a recursive descent that builds nodes with the same factories
 * that code can call directly. The first problem met stops the parse and is reported as text.
 * Evaluation walks the tree, asks a callback for the values behind each key path, and leaves the
 * comparing and matching of single values to SqlValue.
 */
#include "Predicate.h"

#include "ObjectID.h"
#include "SqlValue.h"

#include <QDateTime>

namespace platform {

Expression Expression::constant(const QVariant &value)
{
    Expression e;
    e.m_type = Type::Constant;
    e.m_value = value;
    return e;
}

Expression Expression::keyPath(const QString &path)
{
    Expression e;
    e.m_type = Type::KeyPath;
    e.m_keyPath = path;
    return e;
}

Expression Expression::evaluatedObject()
{
    Expression e;
    e.m_type = Type::EvaluatedObject;
    return e;
}

namespace {

// Escapes the quote and the backslash, the two characters that would end or change the literal
// when the Lexer reads it again: a"b becomes "a\"b". Line breaks stay as they are, which the Lexer
// accepts inside a string.
QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

// Writes a constant in the predicate syntax, calling itself for the elements of a list. Some types
// change when the text is parsed again: a Boolean comes back as the number 1 or 0, and a date as a
// string.
QString constantFormat(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("nil");
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return quoted(value.toString());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant &v : value.toList())
            parts << constantFormat(v);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QString &s : value.toStringList())
            parts << quoted(s);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case QMetaType::QDateTime:
        // Converted to UTC first, so the same instant gives the same text whatever time zone the
        // value carries.
        return quoted(value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    case QMetaType::QByteArray:
        return QLatin1Char('<') + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char('>');
    default:
        break;
    }
    // ObjectID is not a built-in meta type with a constant for the switch, so it is tested after
    // it.
    if (value.canConvert<ObjectID>())
        return quoted(value.value<ObjectID>().description());
    return value.toString();
}

const char *operatorText(Predicate::Operator op)
{
    switch (op) {
    case Predicate::Operator::LessThan:
        return "<";
    case Predicate::Operator::LessThanOrEqualTo:
        return "<=";
    case Predicate::Operator::GreaterThan:
        return ">";
    case Predicate::Operator::GreaterThanOrEqualTo:
        return ">=";
    case Predicate::Operator::EqualTo:
        return "==";
    case Predicate::Operator::NotEqualTo:
        return "!=";
    case Predicate::Operator::Matches:
        return "MATCHES";
    case Predicate::Operator::Like:
        return "LIKE";
    case Predicate::Operator::BeginsWith:
        return "BEGINSWITH";
    case Predicate::Operator::EndsWith:
        return "ENDSWITH";
    case Predicate::Operator::In:
        return "IN";
    case Predicate::Operator::Contains:
        return "CONTAINS";
    }
    return "?";
}

// ---- parsing ----

struct Token
{
    // End is the default kind, so a default-constructed token marks the end of the input.
    enum Kind { End, Identifier, String, Number, Symbol, Argument };
    Kind kind = End;
    // The name of an identifier, the characters of a symbol, or "K" or "@" for an argument.
    // Strings and numbers leave it empty and use the value instead.
    QString text;
    // The constant of a string or number; for an identifier, whether it was escaped with '#'.
    QVariant value;
};

// Splits the format into tokens from left to right in one pass. It holds a reference to the text,
// which must outlive it.
class Lexer
{
public:
    explicit Lexer(const QString &text)
        : m_text(text)
    { }

    // On success the list ends with an End token, which the Parser relies on to stop. On failure
    // the problem is set and the list holds just the tokens read so far, so it must not be parsed.
    bool tokenize(QList<Token> &tokens, QString &problem)
    {
        while (true) {
            while (m_pos < m_text.size() && m_text[m_pos].isSpace())
                ++m_pos;
            if (m_pos >= m_text.size()) {
                tokens.append(Token {});
                return true;
            }
            const QChar c = m_text[m_pos];
            Token t;
            if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('#')) {
                if (c == QLatin1Char('#'))
                    ++m_pos; // '#' marks a reserved word used as a name
                const qsizetype start = m_pos;
                while (m_pos < m_text.size()
                    && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == QLatin1Char('_')
                        || m_text[m_pos] == QLatin1Char('$')))
                    ++m_pos;
                t.kind = Token::Identifier;
                t.text = m_text.mid(start, m_pos - start);
                // For "#in" the name is "in" and this is true, which makes isKeyword refuse it and
                // lets it serve as a key path.
                t.value = c == QLatin1Char('#'); // escaped: never a keyword
            } else if (c.isDigit()
                || (c == QLatin1Char('-') && m_pos + 1 < m_text.size() && m_text[m_pos + 1].isDigit())) {
                // A minus sign belongs to the number only when a digit follows directly. The
                // syntax has no subtraction, so a minus sign in front of anything else is reported
                // as an unexpected character.
                const qsizetype start = m_pos++;
                bool floating = false;
                // Gathers generously and leaves the checking to the conversion: "1.2.3" is taken
                // whole and then fails as a bad number. A sign is accepted only right after the
                // exponent letter, as in "1e-5".
                while (m_pos < m_text.size()) {
                    const QChar d = m_text[m_pos];
                    if (d.isDigit()) {
                        ++m_pos;
                    } else if (d == QLatin1Char('.') || d == QLatin1Char('e') || d == QLatin1Char('E')) {
                        floating = true;
                        ++m_pos;
                        if (m_pos < m_text.size()
                            && (m_text[m_pos] == QLatin1Char('-') || m_text[m_pos] == QLatin1Char('+'))
                            && (d == QLatin1Char('e') || d == QLatin1Char('E')))
                            ++m_pos;
                    } else {
                        break;
                    }
                }
                const QString number = m_text.mid(start, m_pos - start);
                bool ok = false;
                t.kind = Token::Number;
                if (floating)
                    t.value = number.toDouble(&ok);
                else
                    t.value = QVariant::fromValue<qint64>(number.toLongLong(&ok));
                // Also catches an integer outside the 64-bit range: 9223372036854775808 is
                // reported, not wrapped or turned into a double.
                if (!ok) {
                    problem = QStringLiteral("bad number \"%1\"").arg(number);
                    return false;
                }
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                ++m_pos;
                QString s;
                bool closed = false;
                // Only the quote character that opened the string closes it, so "it's" needs no
                // escape. After a backslash, n and t give a line feed and a tab, and any other
                // character stands for itself.
                while (m_pos < m_text.size()) {
                    QChar d = m_text[m_pos++];
                    if (d == c) {
                        closed = true;
                        break;
                    }
                    // A backslash that is the very last character has nothing to escape; it is
                    // kept, and the string is then reported as unterminated.
                    if (d == QLatin1Char('\\') && m_pos < m_text.size()) {
                        d = m_text[m_pos++];
                        if (d == QLatin1Char('n'))
                            d = QLatin1Char('\n');
                        else if (d == QLatin1Char('t'))
                            d = QLatin1Char('\t');
                    }
                    s += d;
                }
                if (!closed) {
                    problem = QStringLiteral("unterminated string");
                    return false;
                }
                t.kind = Token::String;
                t.value = s;
            } else if (c == QLatin1Char('%')) {
                ++m_pos;
                const qsizetype start = m_pos;
                // Skips the length modifiers of printf-style formats, so "%lld" is read as the
                // conversion 'd'.
                while (
                    m_pos < m_text.size() && (m_text[m_pos] == QLatin1Char('l') || m_text[m_pos] == QLatin1Char('q')))
                    ++m_pos;
                if (m_pos >= m_text.size()) {
                    problem = QStringLiteral("incomplete format argument");
                    return false;
                }
                const QChar conv = m_text[m_pos++];
                // K must follow the percent sign directly: in "%lK" the conversion is not at the
                // start position, and it is refused.
                if (!QStringLiteral("@KdiufgeDUx").contains(conv) || (conv == QLatin1Char('K') && m_pos - 1 != start)) {
                    problem = QStringLiteral("unsupported format argument %%1").arg(conv);
                    return false;
                }
                t.kind = Token::Argument;
                // Every conversion other than K becomes "@", because the QVariant supplied for it
                // already carries its type.
                t.text = conv == QLatin1Char('K') ? QStringLiteral("K") : QStringLiteral("@");
            } else {
                // The first match wins, so a longer symbol must stand before its own prefix. With
                // "<" ahead of "<=", the text "a<=3" would split into "<" and "=" and fail to
                // parse.
                static const char *const symbols[] = { "==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||", "=", "<",
                    ">", "!", "(", ")", "{", "}", ",", "[", "]", "." };
                bool found = false;
                for (const char *sym : symbols) {
                    const QLatin1String s(sym);
                    if (QStringView(m_text).mid(m_pos).startsWith(s)) {
                        t.kind = Token::Symbol;
                        t.text = s;
                        m_pos += s.size();
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    problem = QStringLiteral("unexpected character '%1'").arg(c);
                    return false;
                }
            }
            tokens.append(t);
        }
    }

private:
    const QString &m_text;
    qsizetype m_pos = 0;
};

// Recursive descent with one method per level of binding: parseOr calls parseAnd, which calls
// parseNot, which calls parseComparison. So "a == 1 OR b == 2 AND c == 3" groups as a == 1 OR (b
// == 2 AND c == 3). Tokens and arguments are held by reference and must outlive the parser.
class Parser
{
public:
    Parser(const QList<Token> &tokens, const QVariantList &arguments)
        : m_tokens(tokens)
        , m_arguments(arguments)
    { }

    Predicate::Pointer parse(QString &problem)
    {
        auto p = parseOr();
        // A whole predicate must use up all the tokens; in "a == 1 b" the leftover name is an
        // error, not ignored.
        if (p && peek().kind != Token::End)
            fail(QStringLiteral("unexpected \"%1\"").arg(peek().text));
        if (!m_problem.isEmpty()) {
            problem = m_problem;
            return nullptr;
        }
        return p;
    }

private:
    const Token &peek() const { return m_tokens[m_index]; }
    // Stays on the last token instead of moving past it, so peek() is valid after any number of
    // calls. This needs a list that is not empty, which the Lexer's End token guarantees.
    const Token &next() { return m_tokens[m_index < m_tokens.size() - 1 ? m_index++ : m_index]; }

    // Keywords match in any case, but never when the name was escaped with '#'.
    bool isKeyword(const Token &t, const char *word) const
    {
        return t.kind == Token::Identifier && !t.value.toBool()
            && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    bool isSymbol(const Token &t, const char *sym) const
    {
        return t.kind == Token::Symbol && t.text == QLatin1String(sym);
    }

    // Keeps the first problem, since later ones are mostly results of it. The null answer lets a
    // caller report and return in one statement.
    Predicate::Pointer fail(const QString &text)
    {
        if (m_problem.isEmpty())
            m_problem = text;
        return nullptr;
    }

    // A chain of the same operator gives one flat node: "a == 1 OR b == 2 OR c == 3" has three
    // subpredicates. A single part is returned as it is, without a node around it. A null part may
    // sit in the list after a failure, so the problem is checked before the list is used.
    Predicate::Pointer parseOr()
    {
        QList<Predicate::Pointer> parts { parseAnd() };
        while (m_problem.isEmpty() && (isKeyword(peek(), "OR") || isSymbol(peek(), "||"))) {
            next();
            parts << parseAnd();
        }
        if (!m_problem.isEmpty())
            return nullptr;
        return parts.size() == 1 ? parts.first() : Predicate::orPredicate(parts);
    }

    // Works like parseOr one level further down, which is what makes AND bind tighter than OR.
    Predicate::Pointer parseAnd()
    {
        QList<Predicate::Pointer> parts { parseNot() };
        while (m_problem.isEmpty() && (isKeyword(peek(), "AND") || isSymbol(peek(), "&&"))) {
            next();
            parts << parseNot();
        }
        if (!m_problem.isEmpty())
            return nullptr;
        return parts.size() == 1 ? parts.first() : Predicate::andPredicate(parts);
    }

    // NOT takes just the next term: "NOT a == 1 AND b == 2" negates the first comparison only.
    // Calling itself allows repeated negation, and a bracket starts again at parseOr. Because "("
    // always opens a predicate here, an operand cannot be put in brackets.
    Predicate::Pointer parseNot()
    {
        if (isKeyword(peek(), "NOT") || isSymbol(peek(), "!")) {
            next();
            auto sub = parseNot();
            return sub ? Predicate::notPredicate(sub) : nullptr;
        }
        if (isSymbol(peek(), "(")) {
            next();
            auto inner = parseOr();
            if (!inner)
                return nullptr;
            if (!isSymbol(next(), ")"))
                return fail(QStringLiteral("missing \")\""));
            return inner;
        }
        return parseComparison();
    }

    // Reads an optional ANY or SOME, the left operand, the operator, optional flags and the right
    // operand, in that order. The token references stay valid while reading on, since the token
    // list does not change during parsing.
    Predicate::Pointer parseComparison()
    {
        Predicate::Modifier modifier = Predicate::Modifier::Direct;
        if (isKeyword(peek(), "ANY") || isKeyword(peek(), "SOME")) {
            next();
            modifier = Predicate::Modifier::Any;
        }
        Expression left;
        if (!parseExpression(left))
            return nullptr;
        const Token &opToken = next();
        Predicate::Operator op = Predicate::Operator::EqualTo;
        // Serves symbols and words alike, with several spellings sharing an operator. Whole tokens
        // are compared, so the order of entries does not matter here, unlike in the Lexer's symbol
        // table.
        static const struct
        {
            const char *text;
            Predicate::Operator op = Predicate::Operator::EqualTo;
        } operators[] = { { "==", Predicate::Operator::EqualTo }, { "=", Predicate::Operator::EqualTo },
            { "!=", Predicate::Operator::NotEqualTo }, { "<>", Predicate::Operator::NotEqualTo },
            { "<", Predicate::Operator::LessThan }, { "<=", Predicate::Operator::LessThanOrEqualTo },
            { "=<", Predicate::Operator::LessThanOrEqualTo }, { ">", Predicate::Operator::GreaterThan },
            { ">=", Predicate::Operator::GreaterThanOrEqualTo }, { "=>", Predicate::Operator::GreaterThanOrEqualTo },
            { "LIKE", Predicate::Operator::Like }, { "BEGINSWITH", Predicate::Operator::BeginsWith },
            { "ENDSWITH", Predicate::Operator::EndsWith }, { "CONTAINS", Predicate::Operator::Contains },
            { "MATCHES", Predicate::Operator::Matches }, { "IN", Predicate::Operator::In } };
        bool found = false;
        for (const auto &entry : operators) {
            if (isSymbol(opToken, entry.text) || isKeyword(opToken, entry.text)) {
                op = entry.op;
                found = true;
                break;
            }
        }
        if (!found)
            return fail(QStringLiteral("expected an operator, found \"%1\"").arg(opToken.text));
        int options = 0;
        // In "name ==[cd] 'x'" the flags arrive as the single identifier "cd", which is then
        // checked letter by letter; upper case is accepted too.
        if (isSymbol(peek(), "[")) {
            next();
            const Token &flags = next();
            if (flags.kind != Token::Identifier || !isSymbol(next(), "]"))
                return fail(QStringLiteral("bad comparison options"));
            for (QChar f : flags.text.toLower()) {
                if (f == QLatin1Char('c'))
                    options |= Predicate::CaseInsensitive;
                else if (f == QLatin1Char('d'))
                    options |= Predicate::DiacriticInsensitive;
                else
                    return fail(QStringLiteral("unknown comparison option \"%1\"").arg(f));
            }
        }
        Expression right;
        if (!parseExpression(right))
            return nullptr;
        return Predicate::comparison(left, op, right, modifier, options);
    }

    // Consumes one operand and sets the output only when it answers true. On false a problem has
    // been recorded, so callers just return.
    bool parseExpression(Expression &out)
    {
        const Token &t = next();
        switch (t.kind) {
        case Token::String:
        case Token::Number:
            out = Expression::constant(t.value);
            return true;
        case Token::Argument: {
            if (m_argument >= m_arguments.size()) {
                fail(QStringLiteral("missing format argument"));
                return false;
            }
            // Arguments are used up in the order their placeholders appear, including those inside
            // a list.
            const QVariant value = m_arguments.at(m_argument++);
            if (t.text == QLatin1String("K")) {
                QString path = value.toString();
                // A path argument can be continued in the format: "%K.name" with the argument
                // "owner" gives "owner.name". Looking one token past the dot is within bounds,
                // because the End token follows at the latest.
                while (isSymbol(peek(), ".") && m_tokens[m_index + 1].kind == Token::Identifier) {
                    next();
                    path += QLatin1Char('.') + next().text;
                }
                out = Expression::keyPath(path);
            } else {
                out = Expression::constant(value);
            }
            return true;
        }
        case Token::Identifier: {
            // These words are tested before the name is taken as a key path, so a property called
            // "self" or "no" must be written with '#'.
            if (isKeyword(t, "TRUE") || isKeyword(t, "YES")) {
                out = Expression::constant(true);
                return true;
            }
            if (isKeyword(t, "FALSE") || isKeyword(t, "NO")) {
                out = Expression::constant(false);
                return true;
            }
            if (isKeyword(t, "NIL") || isKeyword(t, "NULL")) {
                out = Expression::constant(QVariant());
                return true;
            }
            if (isKeyword(t, "SELF")) {
                out = Expression::evaluatedObject();
                return true;
            }
            QString path = t.text;
            while (isSymbol(peek(), ".")) {
                next();
                // Parts after a dot are not tested for keywords, so "owner.null" is an ordinary
                // key path.
                const Token &part = next();
                if (part.kind != Token::Identifier) {
                    fail(QStringLiteral("bad key path \"%1\"").arg(path));
                    return false;
                }
                path += QLatin1Char('.') + part.text;
            }
            out = Expression::keyPath(path);
            return true;
        }
        case Token::Symbol:
            // Elements are parsed by this same method, so a list may hold arguments and other
            // lists. An empty list is allowed, but a trailing comma is not: in "{1,}" the closing
            // brace is read as a missing value.
            if (t.text == QLatin1String("{")) {
                QVariantList list;
                if (isSymbol(peek(), "}")) {
                    next();
                } else {
                    while (true) {
                        Expression element;
                        if (!parseExpression(element))
                            return false;
                        // A key path or SELF has no value while parsing, so neither can be an
                        // element.
                        if (element.type() != Expression::Type::Constant) {
                            fail(QStringLiteral("a list holds constants only"));
                            return false;
                        }
                        list << element.constantValue();
                        const Token &sep = next();
                        if (isSymbol(sep, "}"))
                            break;
                        if (!isSymbol(sep, ",")) {
                            fail(QStringLiteral("bad list"));
                            return false;
                        }
                    }
                }
                out = Expression::constant(list);
                return true;
            }
            break;
        case Token::End:
            break;
        }
        // Reached by the end of the input and by symbols that cannot start an operand.
        fail(QStringLiteral("expected a value, found \"%1\"").arg(t.text));
        return false;
    }

    const QList<Token> &m_tokens;
    const QVariantList &m_arguments;
    qsizetype m_index = 0;
    qsizetype m_argument = 0;
    QString m_problem;
};

// Gives both list types one form, so evaluation has a single kind of list to walk.
QVariantList listElements(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QStringList) {
        QVariantList list;
        for (const QString &s : value.toStringList())
            list << s;
        return list;
    }
    return value.toList();
}

bool isList(const QVariant &value)
{
    const int id = value.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}

} // namespace

QString Expression::format() const
{
    switch (m_type) {
    case Type::Constant:
        return constantFormat(m_value);
    case Type::KeyPath:
        return m_keyPath;
    case Type::EvaluatedObject:
        return QStringLiteral("SELF");
    }
    return QString();
}

// Stores the operands unchecked; whether they suit the operator shows only when the predicate is
// evaluated.
Predicate::Pointer Predicate::comparison(
    const Expression &left, Operator op, const Expression &right, Modifier modifier, int options)
{
    auto p = std::make_shared<Predicate>();
    p->m_type = Type::Comparison;
    p->m_left = left;
    p->m_operator = op;
    p->m_right = right;
    p->m_modifier = modifier;
    p->m_options = options;
    return p;
}

// The subpredicates must not be null, since formatting and evaluation dereference them. An empty
// list is allowed and evaluates to true.
Predicate::Pointer Predicate::andPredicate(const QList<Pointer> &subpredicates)
{
    auto p = std::make_shared<Predicate>();
    p->m_type = Type::And;
    p->m_subpredicates = subpredicates;
    return p;
}

// Has the same need for non-null subpredicates as andPredicate, but an empty list evaluates to
// false.
Predicate::Pointer Predicate::orPredicate(const QList<Pointer> &subpredicates)
{
    auto p = std::make_shared<Predicate>();
    p->m_type = Type::Or;
    p->m_subpredicates = subpredicates;
    return p;
}

// The subpredicate must not be null. Evaluation expects exactly one, which this guarantees.
Predicate::Pointer Predicate::notPredicate(const Pointer &subpredicate)
{
    auto p = std::make_shared<Predicate>();
    p->m_type = Type::Not;
    p->m_subpredicates = { subpredicate };
    return p;
}

// Runs the Lexer and then the Parser, and answers null when either fails. The problem text is
// written only on failure, so a caller should test the result and not the text. Arguments beyond
// the last placeholder are ignored.
Predicate::Pointer Predicate::withFormat(const QString &format, const QVariantList &arguments, QString *problem)
{
    QList<Token> tokens;
    QString text;
    Lexer lexer(format);
    if (!lexer.tokenize(tokens, text)) {
        if (problem)
            *problem = text;
        return nullptr;
    }
    Parser parser(tokens, arguments);
    auto predicate = parser.parse(text);
    if (!predicate && problem)
        *problem = text;
    return predicate;
}

QString Predicate::predicateFormat() const
{
    // Brackets everything but a comparison, so the grouping survives a new parse: an OR inside an
    // AND is written "(a == 1 OR b == 2) AND c == 3". Without the brackets, AND would take b == 2
    // for itself.
    const auto sub = [](const Pointer &p) {
        return p->type() == Type::Comparison ? p->predicateFormat()
                                             : QLatin1Char('(') + p->predicateFormat() + QLatin1Char(')');
    };
    switch (m_type) {
    case Type::Comparison: {
        QString flags;
        // The flags follow the operator without a space and always in the order c, d, giving text
        // such as "name BEGINSWITH[cd] "x"".
        if (m_options & (CaseInsensitive | DiacriticInsensitive)) {
            flags = QStringLiteral("[");
            if (m_options & CaseInsensitive)
                flags += QLatin1Char('c');
            if (m_options & DiacriticInsensitive)
                flags += QLatin1Char('d');
            flags += QLatin1Char(']');
        }
        return (m_modifier == Modifier::Any ? QStringLiteral("ANY ") : QString()) + m_left.format() + QLatin1Char(' ')
            + QLatin1String(operatorText(m_operator)) + flags + QLatin1Char(' ') + m_right.format();
    }
    case Type::And:
    case Type::Or: {
        QStringList parts;
        for (const Pointer &p : m_subpredicates)
            parts << sub(p);
        return parts.join(m_type == Type::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
    }
    case Type::Not:
        return QStringLiteral("NOT ") + (m_subpredicates.isEmpty() ? QString() : sub(m_subpredicates.first()));
    }
    return QString();
}

// Collects from left to right through the whole tree. A path used twice is listed twice, and SELF
// adds nothing.
QStringList Predicate::keyPaths() const
{
    QStringList paths;
    if (m_type == Type::Comparison) {
        if (m_left.type() == Expression::Type::KeyPath)
            paths << m_left.keyPath();
        if (m_right.type() == Expression::Type::KeyPath)
            paths << m_right.keyPath();
    }
    for (const Pointer &p : m_subpredicates)
        paths += p->keyPaths();
    return paths;
}

// Builds a pattern for SQL LIKE with the backslash as its escape character, so whoever matches it
// must pass that character, as compareOne does. For Contains, the text "50%" becomes "%50\%%": the
// outer signs are wildcards and the inner one is literal.
QString Predicate::likePattern(Operator op, const QString &text)
{
    const auto escaped = [](const QString &s) {
        QString out;
        out.reserve(s.size());
        for (QChar c : s) {
            if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
                out += QLatin1Char('\\');
            out += c;
        }
        return out;
    };
    switch (op) {
    case Operator::BeginsWith:
        return escaped(text) + QLatin1Char('%');
    case Operator::EndsWith:
        return QLatin1Char('%') + escaped(text);
    case Operator::Contains:
        return QLatin1Char('%') + escaped(text) + QLatin1Char('%');
    // Translates the predicate's own wildcards: "a*b?" becomes "a%b_", while a literal '%' or '_'
    // is escaped. A backslash makes the next character literal, so "\*" matches an asterisk; a
    // backslash at the very end stands for itself.
    case Operator::Like: {
        QString out;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('*'))
                out += QLatin1Char('%');
            else if (c == QLatin1Char('?'))
                out += QLatin1Char('_');
            else if (c == QLatin1Char('\\') && i + 1 < text.size())
                out += escaped(QString(text[++i]));
            else
                out += escaped(QString(c));
        }
        return out;
    }
    default:
        return text;
    }
}

namespace {

bool isLikeOperator(Predicate::Operator op)
{
    return op == Predicate::Operator::Like || op == Predicate::Operator::BeginsWith
        || op == Predicate::Operator::EndsWith || op == Predicate::Operator::Contains;
}

// Compares a single pair of values; evaluateTruth calls it for each combination of left and right.
// Operands are taken by value because case folding replaces them.
bool compareOne(const Predicate &p, QVariant l, QVariant r)
{
    const Predicate::Operator op = p.comparisonOperator();
    if (!l.isValid() || !r.isValid())
        return false;
    if (isLikeOperator(op)) {
        // Only a string gets the wildcards and escapes of likePattern. Another type is used as the
        // pattern directly, in the form SqlValue::likeText gives it.
        const QString pattern = r.metaType().id() == QMetaType::QString ? Predicate::likePattern(op, r.toString())
                                                                        : SqlValue::likeText(r);
        return SqlValue::likeMatches(pattern, SqlValue::likeText(l), QLatin1Char('\\'));
    }
    if (op == Predicate::Operator::Matches) {
        // Other types are not converted to text: a number never matches a regular expression here,
        // not even one such as ".*".
        if (l.metaType().id() != QMetaType::QString || r.metaType().id() != QMetaType::QString)
            return false;
        return SqlValue::regexpMatchCount(r.toString(), l.toString()) > 0;
    }
    // Each side is folded only if it is a string. IN is left out, so its elements are compared
    // exactly, and the LIKE family has already returned above, so this option does not affect it.
    if ((p.options() & Predicate::CaseInsensitive) && op != Predicate::Operator::In) {
        if (l.metaType().id() == QMetaType::QString)
            l = SqlValue::upperAscii(l.toString());
        if (r.metaType().id() == QMetaType::QString)
            r = SqlValue::upperAscii(r.toString());
    }
    // One three-way result serves every remaining operator; IN is plain equality here because
    // evaluateTruth hands over the list's elements one at a time.
    const int c = SqlValue::compare(l, r);
    switch (op) {
    case Predicate::Operator::LessThan:
        return c < 0;
    case Predicate::Operator::LessThanOrEqualTo:
        return c <= 0;
    case Predicate::Operator::GreaterThan:
        return c > 0;
    case Predicate::Operator::GreaterThanOrEqualTo:
        return c >= 0;
    case Predicate::Operator::EqualTo:
    case Predicate::Operator::In:
        return c == 0;
    case Predicate::Operator::NotEqualTo:
        return c != 0;
    default:
        return false;
    }
}

} // namespace

namespace {

// SQL's three-valued logic: a comparison with NULL is unknown, and NOT unknown stays unknown.
enum class Truth { False, True, Unknown };

// Computes the truth of a node from its children, keeping Unknown apart from False up to the root.
// The difference matters under NOT: for an object without a name, both name == "x" and its
// negation are Unknown, so neither selects it.
Truth evaluateTruth(const Predicate &p, const Predicate::KeyPathValues &values, const QVariant &self)
{
    switch (p.type()) {
    // False decides at once, even after an Unknown, while Unknown only replaces True. Unknown AND
    // False is therefore False, and Unknown AND True is Unknown.
    case Predicate::Type::And: {
        Truth result = Truth::True;
        for (const Predicate::Pointer &sub : p.subpredicates()) {
            const Truth t = evaluateTruth(*sub, values, self);
            if (t == Truth::False)
                return Truth::False;
            if (t == Truth::Unknown)
                result = Truth::Unknown;
        }
        return result;
    }
    // The mirror image of And: True decides at once, and Unknown only replaces False.
    case Predicate::Type::Or: {
        Truth result = Truth::False;
        for (const Predicate::Pointer &sub : p.subpredicates()) {
            const Truth t = evaluateTruth(*sub, values, self);
            if (t == Truth::True)
                return Truth::True;
            if (t == Truth::Unknown)
                result = Truth::Unknown;
        }
        return result;
    }
    case Predicate::Type::Not: {
        if (p.subpredicates().size() != 1)
            return Truth::False;
        const Truth t = evaluateTruth(*p.subpredicates().first(), values, self);
        return t == Truth::Unknown ? Truth::Unknown : (t == Truth::True ? Truth::False : Truth::True);
    }
    case Predicate::Type::Comparison:
        break;
    }

    // Answers a list for either operand, so one value and the many values of a to-many path go
    // through the same loops. Constants are brought into their storage form here; the callback's
    // values and self are used as they come and must already be in it.
    const auto side = [&](const Expression &e, bool expandList) -> QVariantList {
        switch (e.type()) {
        case Expression::Type::KeyPath:
            return values(e.keyPath());
        case Expression::Type::EvaluatedObject:
            return { self };
        case Expression::Type::Constant:
            // Only the right side of IN is spread into its elements; anywhere else a list counts
            // as one value.
            if (expandList && isList(e.constantValue())) {
                QVariantList forms;
                for (const QVariant &v : listElements(e.constantValue()))
                    forms << SqlValue::storageForm(v);
                return forms;
            }
            return { SqlValue::storageForm(e.constantValue()) };
        }
        return {};
    };

    const Predicate::Operator op = p.comparisonOperator();
    const QVariantList left = side(p.left(), false);
    // A comparison with nil tests for NULL, like the SQL's IS NULL / IS NOT NULL.
    const Expression &rightExpression = p.right();
    // Tests the constant itself, so a key path whose value turns out to be missing is not treated
    // as nil and goes to the pair loop below.
    const bool rightIsNil = rightExpression.type() == Expression::Type::Constant
        && (!rightExpression.constantValue().isValid() || rightExpression.constantValue().isNull());
    if (rightIsNil && (op == Predicate::Operator::EqualTo || op == Predicate::Operator::NotEqualTo)) {
        for (const QVariant &l : left) {
            // With "==" a missing value on the left is a hit, with "!=" a present one is. The
            // answer is never Unknown, so NOT simply reverses it. When the left side has no values
            // at all, both operators give False.
            if (l.isValid() == (op == Predicate::Operator::NotEqualTo))
                return Truth::True;
        }
        return Truth::False;
    }
    const QVariantList right = side(rightExpression, op == Predicate::Operator::In);
    // An empty side leaves this at False, so "x IN {}" is False even for a missing x, and its
    // negation is True.
    Truth result = Truth::False;
    // One matching pair is enough, whatever the modifier says.
    for (const QVariant &l : left) {
        for (const QVariant &r : right) {
            if (!l.isValid() || !r.isValid()) {
                // REGEXP is a function answering 0 for NULL; every other operator answers NULL.
                if (op != Predicate::Operator::Matches)
                    result = Truth::Unknown;
                // Goes on looking, since a later pair can still match: left values of NULL and 3
                // against == 3 give True, while NULL and 4 give Unknown.
                continue;
            }
            if (compareOne(p, l, r))
                return Truth::True;
        }
    }
    return result;
}

} // namespace

bool Predicate::evaluate(const KeyPathValues &values, const QVariant &self) const
{
    // Unknown counts as no match, just as a WHERE clause leaves out rows whose condition is NULL.
    return evaluateTruth(*this, values, self) == Truth::True;
}

} // namespace platform
