// The manual page as man shows it says what each command's --help says, and the bash completion
// offers the commands, options and values that the program takes. Both are the build's own files;
// the package test reads the installed page too.

#include "test_support.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

namespace {

// An empty result stands for every failure: the program cannot start, runs longer than 30 seconds,
// crashes or exits with a nonzero code. The reason goes to the test log together with standard
// error. Callers that compare two results therefore have to rule out empty text first.
QString run(const QString &program, const QStringList &arguments, const QStringList &environment = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The pairs are laid over the system's environment, so what they do not name is inherited. The
    // cut is at the first "=", so a value may contain further ones: "A=b=c" sets A to "b=c".
    for (const QString &pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // The wait comes first, because the exit status and code mean something only once the process
    // has ended. On a timeout the process is killed when the QProcess goes out of scope.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments << process.readAllStandardError();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString help(const QString &topic) {
    // "settings show" becomes two arguments, as a shell would pass them. An empty topic leaves
    // only --help, which asks for the help of the program as a whole.
    QStringList arguments = topic.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    arguments << QStringLiteral("--help");
    return run(QStringLiteral(TAVRO_CLI_PROGRAM), arguments);
}

// Words joined by single spaces: man fills and breaks lines its own way.
QString words(const QString &text) {
    // Line breaks count as white space too, so a paragraph of the help is found in the page
    // wherever man has broken it.
    return text.simplified();
}

// The page as man shows it, cut into its sections ("COMMANDS", "EXIT STATUS") and the commands'
// subsections ("tavro-cli scan").
QMap<QString, QString> renderedSections() {
    // C: plain ASCII, so that a minus is "-" and a quote is "'" as --help prints them.
    const QString page = run(QStringLiteral("man"), {QStringLiteral("-l"), QStringLiteral(TAVRO_CLI_MANUAL_PAGE)},
                             {QStringLiteral("LC_ALL=C"), QStringLiteral("MANWIDTH=120"),
                              QStringLiteral("MANPAGER=cat"), QStringLiteral("PAGER=cat")});
    // A heading starts at column 0 and has at least two characters, capitals and blanks only.
    // "EXIT STATUS" matches, while a title line such as "NAME(1)" does not because of its
    // parentheses.
    static const QRegularExpression section(QStringLiteral("^[A-Z][A-Z ]+$"));
    // Exactly three blanks before the text: body text, indented by seven, has a blank in the
    // fourth column and so falls through to the text of the current section.
    static const QRegularExpression subsection(QStringLiteral("^   (\\S.*)$"));
    QMap<QString, QString> sections;
    QString current;
    // A line belongs to the nearest heading above it, of either kind, so a section's own text ends
    // at its first subsection. Lines before the first heading land under the empty name. A heading
    // with no line after it gets no entry, because only text lines create one.
    for (const QString &line : page.split(QLatin1Char('\n'))) {
        if (section.match(line).hasMatch())
            current = line;
        else if (const auto match = subsection.match(line); match.hasMatch())
            current = match.captured(1);
        else
            sections[current] += line + QLatin1Char('\n');
    }
    return sections;
}

// The part of the page where a --help section's entries stand.
QString pageSectionOf(const QString &title, const QString &command) {
    // The keys are the titles without their colon. The empty name marks options, which the page
    // keeps with their command: "Options" of "scan" gives "tavro-cli scan", while "Exit codes"
    // gives "EXIT STATUS" for every command.
    static const QMap<QString, QString> names{
        {QStringLiteral("Options"), QString()},
        {QStringLiteral("Preferences (KEY: VALUE)"), QStringLiteral("PREFERENCES")},
        {QStringLiteral("RANGE"), QStringLiteral("RANGES")},
        {QStringLiteral("Global options"), QStringLiteral("GLOBAL OPTIONS")},
        {QStringLiteral("Exit codes"), QStringLiteral("EXIT STATUS")},
    };
    // This has to be asked before value(), which returns an empty string for a missing title as
    // well; the title would then pass for "Options". The empty result tells blocksOf() to leave
    // the section out.
    if (!names.contains(title))
        return {};
    const QString name = names.value(title);
    return name.isEmpty() ? QStringLiteral("tavro-cli ") + command : name;
}

// The text is kept with the spacing of the help; the test passes it through words() before it
// searches the page.
struct Block {
    QString where; // the page's section or subsection it belongs in
    QString text;
};

// A command's --help cut into what must stand in the page: the synopsis and paragraphs in the
// command's subsection, each entry ("--format FORMAT" and its text) in the section of its title.
QList<Block> blocksOf(const QString &helpText, const QString &command, QStringList &options) {
    QList<Block> blocks;
    const QString where = QStringLiteral("tavro-cli ") + command;
    // Two blanks and then text begin an entry. The term runs up to the first gap of two or more
    // blanks, and what follows is its description: "  --format FORMAT  Output format" gives
    // "--format FORMAT" and "Output format". Without such a gap the second capture is empty. A
    // line indented deeper does not match and continues the entry above it.
    static const QRegularExpression term(QStringLiteral("^  (\\S.*?)(?:  +(\\S.*))?$"));
    for (const QString &paragraph : helpText.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        QStringList lines = paragraph.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.first().startsWith(QStringLiteral("Usage: "))) {
            // The synopsis is looked for in the page without this label, and its lines are joined
            // to one text.
            lines.first().remove(0, int(qstrlen("Usage: ")));
            blocks.append({where, lines.join(QLatin1Char(' '))});
            continue;
        }
        // A colon at the end of the first line is what tells a titled list of entries from plain
        // prose.
        if (!lines.first().endsWith(QLatin1Char(':'))) {
            blocks.append({where, lines.join(QLatin1Char(' '))});
            continue;
        }
        // Taking the title out leaves only entry lines for the loop below, and chopping its colon
        // gives the form that pageSectionOf() knows.
        const QString title = lines.takeFirst().chopped(1);
        const QString section = pageSectionOf(title, command);
        if (section.isEmpty())
            continue;
        for (const QString &line : lines) {
            const auto match = term.match(line);
            if (match.hasMatch()) {
                blocks.append({section, match.captured(1) + QLatin1Char(' ') + match.captured(2)});
                // Just the name is kept, so "--format FORMAT" adds "--format". Entries under other
                // titles are not collected, so the test's reverse check rejects a global option in
                // the command's subsection unless the command's own options name it too.
                if (title == QLatin1String("Options"))
                    options << match.captured(1).section(QLatin1Char(' '), 0, 0);
            } else if (!blocks.isEmpty()) {
                blocks.last().text += QLatin1Char(' ') + line;
            }
        }
    }
    return blocks;
}

// The cursor is taken to be at the end of the line, so the last word is the one being completed.
// The result is sorted because the order of the offers is not under test.
QStringList complete(const QString &line) {
    // The word after the script becomes $0, so $1 is the completion file and $2 the line, which is
    // thus never parsed as shell code. "read" drops a trailing blank, so an empty word is added
    // for it: "tavro-cli " has two words and completes the empty second one, while "tavro-cli up"
    // completes "up". If either file cannot be sourced, bash exits with 1 and run() returns
    // nothing.
    const QString script =
        QStringLiteral("source /usr/share/bash-completion/bash_completion || exit 1\n"
                       "source \"$1\" || exit 1\n"
                       "COMP_LINE=$2; COMP_POINT=${#COMP_LINE}\n"
                       "read -r -a COMP_WORDS <<<\"$COMP_LINE\"\n"
                       "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
                       "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                       "_tavro_cli tavro-cli \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                       "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    const QString output = run(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral("bash"),
                                                        QStringLiteral(TAVRO_CLI_COMPLETION), line});
    // With no offers printf still writes one newline; dropping the empty parts turns that into an
    // empty list.
    QStringList offered = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    offered.sort();
    return offered;
}

} // namespace

class TestCliManualPage final : public QObject {
    Q_OBJECT

private slots:
    void thePageHasASubsectionForEveryCommand() {
        const QMap<QString, QString> sections = renderedSections();
        QStringList fromPage;
        for (const QString &name : sections.keys()) {
            if (name.startsWith(QStringLiteral("tavro-cli ")))
                fromPage << name.mid(int(qstrlen("tavro-cli ")));
        }
        QStringList fromHelp;
        // The second word is taken only if it is one of those listed, so that an argument after
        // "scan" is not read as part of the command. A new subcommand has to be added here, or
        // just its first word is captured and the comparison with the page fails.
        static const QRegularExpression usage(
            QStringLiteral("^Usage: tavro-cli ([a-z]+(?: (?:show|set|passwords|password|list|resume|abandon))?)\\b"),
            QRegularExpression::MultilineOption);
        auto match = usage.globalMatch(help(QString()));
        while (match.hasNext())
            fromHelp << match.next().captured(1);
        fromPage.sort();
        fromHelp.sort();
        // Had both programs failed, two empty lists would compare as equal.
        QVERIFY(!fromHelp.isEmpty());
        QCOMPARE(fromPage, fromHelp);
    }

    void eachCommandsHelpStandsInThePage_data() {
        QTest::addColumn<QString>("command");
        // This list is kept by hand. A new command has to be added to it, since the test above
        // compares the page with the program's help and not with these rows.
        for (const char *command : {"scan", "update", "history", "rollback", "inventory", "label", "settings show",
                                    "settings set", "settings passwords", "settings password", "rollout list",
                                    "rollout show", "rollout resume", "rollout abandon"})
            QTest::newRow(command) << QString::fromLatin1(command);
    }

    void eachCommandsHelpStandsInThePage() {
        QFETCH(QString, command);
        const QMap<QString, QString> sections = renderedSections();
        const QString helpText = help(command);
        QVERIFY(!helpText.isEmpty());
        QStringList options;
        const QList<Block> blocks = blocksOf(helpText, command, options);
        // With few or no blocks the loop below would pass without having checked much.
        QVERIFY(blocks.size() > 3);
        for (const Block &block : blocks) {
            QVERIFY2(sections.contains(block.where), qPrintable(block.where));
            // The search is for a part of the section, so the page may say more than the help
            // does.
            QVERIFY2(words(sections.value(block.where)).contains(words(block.text)),
                     qPrintable(QStringLiteral("not in the page's %1: %2").arg(block.where, words(block.text))));
        }
        // And the page lists no option for the command that its --help does not.
        static const QRegularExpression pageOption(QStringLiteral("^ {7}(--?[a-z][a-z-]*)"),
                                                   QRegularExpression::MultilineOption);
        // Seven blanks are the column where an option's entry starts; its description stands
        // deeper and is passed over. The capture ends before the argument, like the names gathered
        // by blocksOf().
        auto match = pageOption.globalMatch(sections.value(QStringLiteral("tavro-cli ") + command));
        while (match.hasNext()) {
            const QString option = match.next().captured(1);
            QVERIFY2(options.contains(option), qPrintable(option));
        }
    }

    void completionOffersWhatTheProgramTakes_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("offered");
        // The trailing blank asks for a new word; without it the last word is the one begun. The
        // expected lists have to be in sorted order, as complete() returns them.
        QTest::newRow("commands") << "tavro-cli " << QStringList{"history", "inventory", "label",    "rollback",
                                                                 "rollout", "scan",      "settings", "update"};
        QTest::newRow("rollout") << "tavro-cli rollout " << QStringList{"abandon", "list", "resume", "show"};
        QTest::newRow("a rollout's options")
            << "tavro-cli rollout resume R1 --" << QStringList{"--event-log",      "--format",  "--help", "--no-color",
                                                               "--password-stdin", "--version", "--wait", "--yes"};
        QTest::newRow("a command begun") << "tavro-cli up" << QStringList{"update"};
        QTest::newRow("after a global option's value")
            << "tavro-cli --event-log /tmp/events.jsonl sc" << QStringList{"scan"};
        QTest::newRow("an option begun") << "tavro-cli update --st" << QStringList{"--staged", "--start-at"};
        QTest::newRow("only the command's options") << "tavro-cli history --mi" << QStringList{"--miner"};
        // The same option takes different values by command: csv is offered for scan but not for
        // update in the next row.
        QTest::newRow("formats of scan") << "tavro-cli scan --format " << QStringList{"csv", "json", "table"};
        QTest::newRow("formats of update") << "tavro-cli update --all --format " << QStringList{"json", "table"};
        QTest::newRow("settings") << "tavro-cli settings " << QStringList{"password", "passwords", "set", "show"};
        QTest::newRow("preference keys") << "tavro-cli settings set rollout_"
                                         << QStringList{"rollout_canary", "rollout_halt_percent",
                                                        "rollout_health_wait"};
        QTest::newRow("a preference's values")
            << "tavro-cli settings set language " << QStringList{"en", "es", "fa", "ru", "zh"};
        QTest::newRow("channels of update") << "tavro-cli update --all --channel " << QStringList{"latest", "stable"};
        QTest::newRow("channels of the settings")
            << "tavro-cli settings set software_channel " << QStringList{"latest", "stable"};
        QTest::newRow("global options") << "tavro-cli --v" << QStringList{"--version"};
    }

    void completionOffersWhatTheProgramTakes() {
        QFETCH(QString, line);
        QFETCH(QStringList, offered);
        QCOMPARE(complete(line), offered);
    }

    // Every preference key of settings show can be completed.
    void completionKnowsEveryPreferenceKey() {
        const QString shown = help(QStringLiteral("settings set"));
        const QStringList keys = complete(QStringLiteral("tavro-cli settings set "));
        QVERIFY(!keys.isEmpty());
        // The first cut keeps what follows the title line, the second ends it at the next blank
        // line. If the title is not found, the list stays empty and the comparison fails, as the
        // completion's keys are known not to be empty.
        const QString preferences =
            shown.section(QStringLiteral("\nPreferences (KEY: VALUE):\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        // Continuation lines are indented deeper than two blanks and so give no key.
        static const QRegularExpression key(QStringLiteral("^  ([a-z_]+)"), QRegularExpression::MultilineOption);
        QStringList listed;
        auto match = key.globalMatch(preferences);
        while (match.hasNext())
            listed << match.next().captured(1);
        listed.sort();
        QCOMPARE(keys, listed);
    }
};

// No display is needed, but QProcess and the event loop want a QCoreApplication, which this main
// creates. The class is declared in a source file, so its moc output is included after it.
QTEST_GUILESS_MAIN(TestCliManualPage)
#include "test_cli_manual_page.moc"
