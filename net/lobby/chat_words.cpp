// The built-in chat filter list: strong profanity and slurs in the languages
// the lobby hears most. One word a line; "~" first marks a word that matches
// anywhere, even inside a longer word; the others match only as whole words.
// Look-alike letters, accents and repeats are folded at match time, so only
// the plain spelling is listed.
#include "chat_filter.h"

const char kRNetChatWordList[] =
    // English
    "~fuck\n~motherfuck\n~fucker\n~fuckin\nfuk\nfck\nfcuk\nfucc\nwtf\nstfu\n"
    "~shit\nbullshit\nshite\n~asshole\narsehole\nass\narse\n~dickhead\ndick\ncock\n~cocksucker\n"
    "cunt\ncunts\n~twat\nbitch\nbitches\n~bitchass\nbastard\nwanker\nwank\n~jerkoff\nprick\npussy\n"
    "slut\nwhore\n~whoreson\nhoe\ndouche\n~douchebag\nretard\nretarded\ntard\nspaz\n"
    "~nigger\n~nigga\n~faggot\nfag\nfags\ndyke\ntranny\n~kike\nspic\nchink\ngook\nwetback\n"
    "coon\nraghead\n~towelhead\npaki\nkys\n~killyourself\nrape\nrapist\n~nazi\n~hitler\n~heilhitler\n"
    "pedo\n~pedophile\n~paedophile\n"
    // Portuguese
    "porra\ncaralho\n~caralh\ncacete\nfoda\nfoder\nfodase\n~fodasse\nfoda-se\nfodido\nmerda\n"
    "buceta\n~boceta\nxoxota\npica\npiroca\ncuzao\ncuzão\ncu\narrombado\n~arrombad\nputa\n"
    "putaria\nputo\nviado\nveado\nbicha\nbichona\nbosta\notario\notário\nvagabunda\nvadia\npiranha\n"
    "desgraçado\ndesgraca\nfdp\npqp\nvsf\nvtnc\ntnc\n"
    // Spanish
    "mierda\njoder\njodido\ncoño\ncabron\ncabrón\npendejo\npendeja\ngilipollas\nmaricon\nmaricón\n"
    "marica\nchingar\n~chingad\nverga\nculero\nhijueputa\nmalparido\nzorra\nputa madre\n"
    // French
    "merde\nputain\n~putain\nconnard\nconnasse\nsalope\nencule\nenculé\n~encul\nbatard\nbâtard\n"
    "pede\npédé\nnique\nniquer\nfdp\nta gueule\n"
    // German
    "scheisse\nscheiße\n~scheiss\nfotze\narschloch\n~arschloch\nwichser\nhurensohn\n~hurensohn\n"
    "schlampe\nmissgeburt\nschwuchtel\nspast\n"
    // Italian
    "cazzo\n~cazz\nvaffanculo\n~vaffancul\nstronzo\nstronza\nputtana\ncoglione\nfrocio\n"
    // Russian
    "~хуй\nхуйня\n~пизд\nпиздец\nебать\nебал\nблядь\n~бляд\nсука\nсуки\nмудак\nпидор\n"
    "~пидорас\nгандон\nшлюха\nдолбоёб\n"
    // Greek and Polish
    "μαλακας\nμαλάκα\nγαμω\nγαμώ\nπουστης\n~kurwa\nchuj\npierdole\n~pierdol\njebac\n~jebać\n";
